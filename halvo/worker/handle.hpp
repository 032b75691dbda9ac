#pragma once
// The typed registration of request handlers: a request's payload is decoded
// into a record before the handler runs, and the handler's record is encoded as
// the reply.

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/worker/worker.hpp"

namespace halvo {

// The empty request record: for requests that carry nothing (the payload is
// still checked to be an object or null).
struct NoFields {
  static auto jsonFields() { return std::make_tuple(); }
};

// The payload of a request called name, decoded into a fresh Req; none
// stands for an empty record. Fails with "cannot read a NAME request: ...".
template <class Req>
Result<Req> decodeRequest(std::string_view name, std::string_view payload) {
  Req req{};
  if (!payload.empty()) {
    if (auto r = json::decode(payload, req); !r) return fail(wrapErrors("cannot read a {} request: {}", name, r.error()));
  }
  return req;
}

// Handle registers a typed handler: the payload is decoded into a fresh Req
// (a failure answers "cannot read a NAME request: ..." without calling fn),
// then fn's result is the reply; a failure always wins over a result. Resp may
// be void for a handler without a result, or json::RawJson for JSON text the
// handler made itself.
template <class Req, class Resp>
void handle(Worker& w, std::string name,
            std::function<Result<Resp>(const CancelToken&, Req&)> fn) {
  std::string n = name;
  w.router().add(std::move(name), [n, fn = std::move(fn)](const CancelToken& tok, std::string_view payload) -> HandlerResult {
    auto req = decodeRequest<Req>(n, payload);
    if (!req) return fail(req.error());
    auto res = fn(tok, *req);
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

// Admit registers a typed admitted handler (Router::admit): the payload is
// decoded into a fresh Req on the reading thread, where a failure is answered
// at once as handle answers it; otherwise fn takes the request on, without
// blocking, and answers it through the Reply.
template <class Req>
void admit(Worker& w, std::string name, std::function<void(const CancelToken&, Req, Reply)> fn) {
  std::string n = name;
  w.router().admit(std::move(name), [n, fn = std::move(fn)](const CancelToken& tok, std::string_view payload, Reply reply) {
    auto req = decodeRequest<Req>(n, payload);
    if (!req) return reply(fail(req.error()));
    fn(tok, std::move(*req), std::move(reply));
  });
}

}  // namespace halvo
