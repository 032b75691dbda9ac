#pragma once
// The typed state a worker publishes, and the registration of handlers that
// change it under its lock and answer with the whole new state.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "halvo/wire/json.hpp"
#include "halvo/worker/handle.hpp"
#include "halvo/worker/worker.hpp"

namespace halvo {

// State holds a record of type T behind one mutex. Every change and every read
// of the value happens under that mutex, so changes are serialised and each
// sees the one before.
template <class T>
class State final : public StateEncoder, public std::enable_shared_from_this<State<T>> {
 public:
  // Makes the state and attaches it to the worker as its published state.
  static std::shared_ptr<State> create(Worker& w, T initial) {
    auto s = std::shared_ptr<State>(new State(w, std::move(initial)));
    w.setState(s);
    return s;
  }

  // Calls fn with the value under the lock; returns what fn returns.
  template <class F>
  decltype(auto) change(F&& fn) {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(v_);
  }

  Result<std::string> json() {
    std::lock_guard lk(mu_);
    return json::encode(v_);
  }
  // The value's JSON text, for a caller that holds mutex().
  json::RawJson jsonLocked() const { return json::RawJson{json::encode(v_)}; }
  Result<std::string> encode() override { return json(); }

  Worker& worker() const { return w_; }

  // For the registration helpers: the lock and the value.
  std::mutex& mutex() { return mu_; }
  T& valueLocked() { return v_; }

 private:
  State(Worker& w, T v) : w_(w), v_(std::move(v)) {}
  std::mutex mu_;
  Worker& w_;
  T v_;
};

// Registers a handler that decodes a Req, calls fn under the state's lock and answers with
// the state's JSON text as this request left it. Changes fn made before failing
// stay in place. T comes from the state, so fn may be any callable.
template <class Req, class T>
void updateWith(State<T>& s, std::string name,
                std::function<Result<void>(std::type_identity_t<T>&, Req&)> fn) {
  // The route shares ownership, so a replaced state stays valid for its handlers.
  std::shared_ptr<State<T>> sp = s.shared_from_this();
  handle<Req, json::RawJson>(s.worker(), std::move(name),
                             [sp, fn = std::move(fn)](const CancelToken&, Req& req) -> Result<json::RawJson> {
                               std::lock_guard lk(sp->mutex());
                               if (auto r = fn(sp->valueLocked(), req); !r) return fail(r.error());
                               return sp->jsonLocked();
                             });
}

// updateWith with an empty request record; the payload is still checked.
template <class T>
void update(State<T>& s, std::string name, std::function<Result<void>(std::type_identity_t<T>&)> fn) {
  updateWith<NoFields, T>(s, std::move(name), [fn = std::move(fn)](T& v, NoFields&) { return fn(v); });
}

}  // namespace halvo
