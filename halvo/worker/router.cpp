#include "halvo/worker/router.hpp"

#include <cstdio>
#include <mutex>

#include "halvo/base/process.hpp"
#include "halvo/base/text.hpp"

namespace halvo {

void Router::add(std::string name, Handler fn) {
  std::unique_lock lk(mu_);
  if (routes_.contains(name)) {
    lk.unlock();
    // An ambiguous table is a programming error: stop at once, with the status
    // of a failed assertion in a worker program.
    std::fprintf(stderr, "halvo: two handlers registered for %s\n", name.c_str());
    exitProcess(2);
  }
  routes_.emplace(std::move(name), std::move(fn));
}

void Router::setFallback(Handler fn) {
  std::unique_lock lk(mu_);
  fallback_ = std::move(fn);
}

HandlerResult Router::route(const CancelToken& token, std::string_view name, std::string_view payload) const {
  Handler fn;
  bool fallback = false;
  {
    std::shared_lock lk(mu_);
    if (auto it = routes_.find(name); it != routes_.end()) {
      fn = it->second;
    } else if (fallback_) {
      fn = fallback_;
      fallback = true;
    }
  }
  if (!fn) return fail(formatError("unsupported request type: {}", quotedText(name)));
  if (fallback) fellBack_.fetch_add(1);
  return fn(token, payload);
}

}  // namespace halvo
