/*
 * Keeps two tables under one shared mutex, plain handlers and admitted ones, and runs the handler
 * a request name belongs to. route() tries the admitted table first, then the plain one, then the
 * fallback. Handlers are copied out under the lock and called after it is released, so they may
 * use the router themselves.
 */
#include "halvo/worker/router.hpp"

#include <cstdio>
#include <future>
#include <mutex>

#include "halvo/base/process.hpp"
#include "halvo/base/text.hpp"

namespace halvo {

// Returns with the lock still held when the name is free, so the caller's insert belongs to the
// same step as this check.
void Router::refuseTwice(std::unique_lock<std::shared_mutex>& lk, const std::string& name) const {
  if (!routes_.contains(name) && !admitted_.contains(name)) return;
  lk.unlock();
  // An ambiguous table is a programming error: stop at once, with the status
  // of a failed assertion in a worker program.
  std::fprintf(stderr, "halvo: two handlers registered for %s\n", name.c_str());
  exitProcess(2);
}

void Router::add(std::string name, Handler fn) {
  std::unique_lock lk(mu_);
  refuseTwice(lk, name);
  routes_.emplace(std::move(name), std::move(fn));
}

void Router::admit(std::string name, AdmittedHandler fn) {
  std::unique_lock lk(mu_);
  refuseTwice(lk, name);
  admitted_.emplace(std::move(name), std::move(fn));
}

AdmittedHandler Router::admitted(std::string_view name) const {
  std::shared_lock lk(mu_);
  auto it = admitted_.find(name);
  return it == admitted_.end() ? AdmittedHandler() : it->second;
}

void Router::setFallback(Handler fn) {
  std::unique_lock lk(mu_);
  fallback_ = std::move(fn);
}

HandlerResult Router::route(const CancelToken& token, std::string_view name, std::string_view payload) const {
  if (auto admittedFn = admitted(name)) {
    // Shared because a Reply must be copyable and a promise is not. The reply may come from
    // another thread while get() blocks here; a second set_value would throw.
    auto answer = std::make_shared<std::promise<HandlerResult>>();
    auto replied = answer->get_future();
    admittedFn(token, payload, [answer](HandlerResult r) { answer->set_value(std::move(r)); });
    return replied.get();
  }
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
