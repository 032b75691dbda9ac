#pragma once
// Failures on the client side. HalvoError is what the worker side reports;
// a cancelled caller is not a failure to show anyone, so it is a case of
// HalvoFailure beside HalvoError rather than a HalvoError.

#include <QString>

#include <variant>

// One failure of the worker side, with the sentence shown for it.
class HalvoError {
 public:
  enum class Kind { Refused, AlreadyRunning, BadReply, Failed, NotRunning };

  static HalvoError refused(QString message) { return {Kind::Refused, std::move(message)}; }
  static HalvoError alreadyRunning(QString message) { return {Kind::AlreadyRunning, std::move(message)}; }
  static HalvoError badReply(QString detail) { return {Kind::BadReply, std::move(detail)}; }
  static HalvoError failed(QString message) { return {Kind::Failed, std::move(message)}; }
  static HalvoError notRunning() { return {Kind::NotRunning, {}}; }

  Kind kind() const { return kind_; }
  // The case's own text: the message, or the bad reply's detail.
  const QString& message() const { return message_; }
  // The sentence shown: the message unchanged, "could not read the reply: "
  // and the detail, or "the worker is not running".
  QString description() const;

  bool operator==(const HalvoError&) const = default;

 private:
  HalvoError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  QString message_;
};

// The caller gave up waiting: its stop token was triggered, or the worker side
// reported the request cancelled.
struct HalvoCancelled {
  bool operator==(const HalvoCancelled&) const = default;
};

// Why an operation gave no result.
class HalvoFailure {
 public:
  HalvoFailure(HalvoError error) : value_(std::move(error)) {}  // NOLINT: a failure is an error
  HalvoFailure(HalvoCancelled cancelled) : value_(cancelled) {}  // NOLINT

  bool cancelled() const { return std::holds_alternative<HalvoCancelled>(value_); }
  // The error, or null for a cancellation.
  const HalvoError* error() const { return std::get_if<HalvoError>(&value_); }
  bool is(HalvoError::Kind kind) const { return error() && error()->kind() == kind; }
  // The error's description, or "the request was cancelled".
  QString description() const;

  bool operator==(const HalvoFailure&) const = default;

 private:
  std::variant<HalvoError, HalvoCancelled> value_;
};

// A result or the failure that stands in its place; a caller cannot drop it
// without saying so (a (void) cast). Not std::expected: with
// g++ 12, a coroutine whose result is a std::expected does not compile (the
// comparison operators of std::expected recurse when the coroutine machinery
// compares its handle).
template <class T>
class [[nodiscard]] HalvoResult {
 public:
  // A blank result, for holders that need one before the real one arrives
  // (waiting for a coroutine does): a failure without text.
  HalvoResult() : value_(std::in_place_index<1>, HalvoError::failed({})) {}
  HalvoResult(T value) : value_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: as std::expected
  HalvoResult(HalvoFailure failure) : value_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
  HalvoResult(HalvoError error) : HalvoResult(HalvoFailure(std::move(error))) {}  // NOLINT
  HalvoResult(HalvoCancelled cancelled) : HalvoResult(HalvoFailure(cancelled)) {}  // NOLINT

  bool has_value() const { return value_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  const HalvoFailure& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, HalvoFailure> value_;
};
