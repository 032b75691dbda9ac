#pragma once
// Failure values shared by every layer of halvo.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace halvo {

// Error is a failure value: its full text plus the failures it wraps. Copies share
// one immutable node, so an error is cheap to pass around and identity (what `is`
// compares) survives copying. Wrapping keeps the whole chain, so callers can test
// for a shared failure value however deep it lies.
class Error {
 public:
  explicit Error(std::string text);

  // A failure with the given full text that wraps `causes`: they stay testable
  // through it with is().
  static Error wrap(std::string text, std::vector<Error> causes);
  // The failure a supervisor returns for a reply with a non-empty "e".
  static Error remote(std::string message);
  // A failure from a system call, "op path: reason" (path may be empty); it
  // remembers errno so callers can test for it with errnoValue().
  static Error system(std::string_view op, std::string_view path, int err);

  const std::string& text() const;
  const std::vector<Error>& causes() const;

  // True when this failure is `target` or wraps it anywhere in its chain.
  bool is(const Error& target) const;
  // The Message of the first RemoteError in the chain, if any.
  std::optional<std::string> remoteMessage() const;
  // The errno of the first system failure in the chain, or 0.
  int errnoValue() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

// Result is a value or the failure that stands in its place: std::expected
// with Error, which a caller cannot drop without saying so. A dropped result
// is a compile error (-Werror=unused-result); a caller that really has nothing
// to do with a failure discards it with (void) and says why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  // A plain std::expected of the same types, as std::expected's own functions give.
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}  // NOLINT: as a copy
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: as a move
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// The shared failure values. Compare with Error::is, never by text.
const Error& ErrAlreadyRunning();    // "a worker is already running for this application"
const Error& ErrWorkerNotRunning();  // "halvo: the worker is not running"
const Error& ErrCancelled();         // "halvo: the request was cancelled"
// The reason a cancelled token reports, "context canceled".
const Error& ErrTokenCancelled();

// The failure code of a reply ("refused", "already_running", "not_running",
// "cancelled", "failed") and its text, by the one rule every layer uses.
struct FailureReply {
  std::string code;
  std::string text;
};
FailureReply failureReply(const Error& e);

namespace detail {
template <class A>
void collectCause(std::vector<Error>& out, const A& a) {
  if constexpr (std::is_same_v<std::remove_cvref_t<A>, Error>) out.push_back(a);
}
}  // namespace detail

// formatError formats like fmt::format and wraps nothing; Error arguments print their text.
template <class... A>
Error formatError(fmt::format_string<A...> f, A&&... args) {
  return Error(fmt::format(f, std::forward<A>(args)...));
}

// wrapErrors formats like fmt::format and wraps every Error argument, so each stays
// testable through the result with is().
template <class... A>
Error wrapErrors(fmt::format_string<A...> f, A&&... args) {
  std::vector<Error> causes;
  (detail::collectCause(causes, args), ...);
  std::string text = fmt::format(f, std::forward<A>(args)...);
  return Error::wrap(std::move(text), std::move(causes));
}

}  // namespace halvo

template <>
struct fmt::formatter<halvo::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const halvo::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
