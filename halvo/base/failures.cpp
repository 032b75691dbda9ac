/*
 * Builds failures as nodes that stay fixed once made, and answers questions about them by
 * searching the tree of causes. Each query looks at the node itself before its causes, and takes
 * the causes in order, depth first, so an outer answer wins over an inner one. The reply rule at
 * the end uses these queries to reduce a whole tree to one code and one text.
 */
#include "halvo/base/failures.hpp"

#include <cstring>

namespace halvo {

struct Error::Node {
  std::string text;
  std::vector<Error> causes;
  std::optional<std::string> remote;
  int err = 0;
};

Error::Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), {}, {}, 0})) {}
Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::wrap(std::string text, std::vector<Error> causes) {
  return Error(std::make_shared<Node>(Node{std::move(text), std::move(causes), {}, 0}));
}

Error Error::remote(std::string message) {
  std::string text = "halvo: worker refused the request: " + message;
  return Error(std::make_shared<Node>(Node{std::move(text), {}, std::move(message), 0}));
}

Error Error::system(std::string_view op, std::string_view path, int err) {
  // Lower-case the reason, as system failures read elsewhere in our log lines.
  std::string reason = std::strerror(err);
  // Only a lone leading capital is lowered: "No such file" becomes "no such file", while a reason
  // that opens with two capitals, as an acronym does, keeps them.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += reason;
  return Error(std::make_shared<Node>(Node{std::move(text), {}, {}, err}));
}

const std::string& Error::text() const { return node_->text; }
const std::vector<Error>& Error::causes() const { return node_->causes; }

bool Error::is(const Error& target) const {
  // Compares node addresses: a copy matches, a second Error built from the same text does not.
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes)
    if (c.is(target)) return true;
  return false;
}

std::optional<std::string> Error::remoteMessage() const {
  if (node_->remote) return node_->remote;
  for (const auto& c : node_->causes)
    if (auto m = c.remoteMessage()) return m;
  return std::nullopt;
}

int Error::errnoValue() const {
  if (node_->err != 0) return node_->err;
  for (const auto& c : node_->causes)
    if (int e = c.errnoValue()) return e;
  return 0;
}

// The static is built once, on the first call, and each later call returns the same node; is()
// depends on that.
const Error& ErrAlreadyRunning() {
  static const Error e("a worker is already running for this application");
  return e;
}
const Error& ErrWorkerNotRunning() {
  static const Error e("halvo: the worker is not running");
  return e;
}
const Error& ErrCancelled() {
  static const Error e("halvo: the request was cancelled");
  return e;
}
const Error& ErrTokenCancelled() {
  static const Error e("context canceled");
  return e;
}

// The order of the tests is the rule when several match. Only "refused" drops the outer text: "x:
// " around a remote "nope" replies with just "nope", while the other codes keep the full wrapped
// text.
FailureReply failureReply(const Error& e) {
  if (auto m = e.remoteMessage()) return {"refused", *m};
  if (e.is(ErrAlreadyRunning())) return {"already_running", e.text()};
  if (e.is(ErrWorkerNotRunning())) return {"not_running", e.text()};
  if (e.is(ErrCancelled())) return {"cancelled", e.text()};
  return {"failed", e.text()};
}

}  // namespace halvo
