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

// Router maps request names to handlers. Registration and routing may happen
// from any thread; no lock is held while a handler runs.
class Router {
 public:
  // Adds a route. A name registered twice stops the program with
  // "halvo: two handlers registered for NAME": an ambiguous table is never served.
  void add(std::string name, Handler fn);
  // A handler for names without a route.
  void setFallback(Handler fn);
  // How many requests went to the fallback.
  std::uint64_t fellBack() const { return fellBack_.load(); }

  // Runs the handler for name; without one (and without a fallback) fails with
  // "unsupported request type: %q".
  HandlerResult route(const CancelToken& token, std::string_view name, std::string_view payload) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> routes_;
  Handler fallback_;
  mutable std::atomic<std::uint64_t> fellBack_{0};
};

}  // namespace halvo
