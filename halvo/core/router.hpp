#pragma once
// The request table: request names to handlers, and the typed registration
// that decodes a request's payload into a record before the handler runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "halvo/core/concurrency.hpp"
#include "halvo/core/failures.hpp"
#include "halvo/core/json.hpp"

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

// Go's %q for a text: double quotes with Go's escapes.
std::string quoteGo(std::string_view s);

class Worker;
Router& routerOf(Worker& w);

// The empty request record: for requests that carry nothing (the payload is
// still checked to be an object or null).
struct NoFields {
  static auto jsonFields() { return std::make_tuple(); }
};

// Handle registers a typed handler: the payload is decoded into a fresh Req
// (a failure answers "cannot read a NAME request: ..." without calling fn),
// then fn's result is the reply; a failure always wins over a result. Resp may
// be void for a handler without a result, or json::RawJson for JSON text the
// handler made itself.
template <class Req, class Resp>
void handle(Worker& w, std::string name,
            std::function<Result<Resp>(const CancelToken&, Req&)> fn) {
  std::string n = name;
  routerOf(w).add(std::move(name), [n, fn = std::move(fn)](const CancelToken& tok, std::string_view payload) -> HandlerResult {
    Req req{};
    if (!payload.empty()) {
      if (auto r = json::decode(payload, req); !r) return fail(wrapf("cannot read a {} request: {}", n, r.error()));
    }
    auto res = fn(tok, req);
    if (!res) return fail(res.error());
    if constexpr (std::is_void_v<Resp>) {
      return std::optional<std::string>();
    } else if constexpr (std::is_same_v<Resp, json::RawJson>) {
      return std::optional<std::string>(std::move(res->text));
    } else {
      return std::optional<std::string>(json::encode(*res));
    }
  });
}

}  // namespace halvo
