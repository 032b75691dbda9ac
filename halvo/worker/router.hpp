#pragma once
// The request table: request names to handlers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"

namespace halvo {

// A handler's answer: the result's JSON text, or nothing for no result.
using HandlerResult = Result<std::optional<std::string>>;
// A handler gets its request's cancellation token and raw payload (empty when
// the request had none).
using Handler = std::function<HandlerResult(const CancelToken&, std::string_view payload)>;

// How an admitted request is answered: once, from any thread.
using Reply = std::function<void(HandlerResult)>;
// An admitted handler takes its request on the worker's reading thread, in the
// order requests arrive, and answers later through its Reply. It must not
// block: it hands the request on (to a queue of its own, say) and returns. The
// payload lives only until it returns; the token lives until the reply.
using AdmittedHandler = std::function<void(const CancelToken&, std::string_view payload, Reply)>;

// Router maps request names to handlers. Registration and routing may happen
// from any thread; no lock is held while a handler runs.
class Router {
 public:
  // Adds a route. A name registered twice (by add or admit) stops the program
  // with "halvo: two handlers registered for NAME": an ambiguous table is never served.
  void add(std::string name, Handler fn);
  // Adds a route whose requests are admitted on the reading thread instead of
  // each running in a task: for requests whose order of arrival matters.
  void admit(std::string name, AdmittedHandler fn);
  // The admitted handler for name; empty when name has no admitted route.
  AdmittedHandler admitted(std::string_view name) const;
  // A handler for names without a route.
  void setFallback(Handler fn);
  // How many requests went to the fallback.
  std::uint64_t fellBack() const { return fellBack_.load(); }

  // Runs the handler for name; without one (and without a fallback) fails with
  // "unsupported request type: %q". An admitted handler is admitted on the
  // calling thread, which then waits for its reply.
  HandlerResult route(const CancelToken& token, std::string_view name, std::string_view payload) const;

 private:
  // Stops the program when name has a route already; called with mu_ held.
  void refuseTwice(std::unique_lock<std::shared_mutex>& lk, const std::string& name) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> routes_;
  std::map<std::string, AdmittedHandler, std::less<>> admitted_;
  Handler fallback_;
  mutable std::atomic<std::uint64_t> fellBack_{0};
};

}  // namespace halvo
