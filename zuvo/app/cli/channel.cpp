/*
 * Speaks the command's side of an exchange of JSON lines over a Unix stream socket. A connected
 * Channel owns its socket; a call writes one request line, then polls and reads until the reply
 * with its id turns up or the limit passes. That path and readAvailable share readOnce, which
 * gathers bytes in buffer_ and hands each complete line to handleLine. Hold-ended events met on
 * either path collect in ended_ until takeEnded.
 */
#include "zuvo/app/cli/channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace zuvo::cli {

using halvo::Error;
using halvo::fail;
using halvo::Result;

// Built on first use, so it is ready even when another file's static initialiser asks for it.
const Error& ErrNotListening() {
  static const Error e("zuvo is not running.");
  return e;
}

const Error& ErrChannelClosed() {
  static const Error e("zuvo closed the connection.");
  return e;
}

// The pointer reaches into `object` and is good only while its members stay as they are. Of
// duplicate keys the first wins.
const halvo::json::Value* memberOf(const halvo::json::Value& object, std::string_view key) {
  if (object.type != halvo::json::Value::Type::Object) return nullptr;
  for (const auto& [name, value] : object.members)
    if (name == key) return &value;
  return nullptr;
}

namespace {

// A missing member and one that is not a string both come back as an empty text.
std::string textOf(const halvo::json::Value& object, std::string_view key) {
  const auto* v = memberOf(object, key);
  return v && v->type == halvo::json::Value::Type::String ? v->text : std::string();
}

}  // namespace

Result<Channel> Channel::connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL, which the copy below includes: with Linux's
  // 108-byte sun_path, 107 bytes fit and 108 fail.
  if (path.size() >= sizeof address.sun_path)
    return fail(Error::system("connect", path, ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  halvo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::system("socket", path, errno));
  int r;
  do r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    Error cause = Error::system("connect", path, err);
    // reachApp tests for ErrNotListening to decide whether to start the app and keep trying, so
    // only these two causes may carry it.
    if (err == ENOENT || err == ECONNREFUSED) return fail(Error::wrap(ErrNotListening().text(), {ErrNotListening(), cause}));
    return fail(cause);
  }
  return Channel(std::move(fd));
}

Result<Reply> Channel::call(std::string_view request, std::string_view argsJson, halvo::Duration limit) {
  const long id = nextId_++;
  halvo::json::Writer w;
  w.beginObject();
  w.key("id");
  w.value(static_cast<std::int64_t>(id));
  w.key("request");
  w.value(request);
  if (!argsJson.empty()) {
    w.key("args");
    w.raw(argsJson);
  }
  w.endObject();
  std::string line = w.take();
  line.push_back('\n');
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL: an app that has gone is a failure here, not SIGPIPE.
    const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return fail(ErrChannelClosed());
    if (n < 0) return fail(Error::system("send", "", errno));
    sent += static_cast<std::size_t>(n);
  }
  // The limit runs from the moment the whole request has been sent.
  const auto deadline = halvo::Clock::now() + limit;
  std::optional<Reply> reply;
  while (!reply) {
    // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - halvo::Clock::now());
    if (left.count() <= 0)
      return fail(Error(fmt::format("zuvo did not answer within {} seconds.",
                                    std::chrono::ceil<std::chrono::seconds>(limit).count())));
    pollfd p{fd_.get(), POLLIN, 0};
    // The cap keeps the cast to int in range; a wait it cuts short returns 0 and goes round to the
    // deadline check.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(Error::system("poll", "", errno));
    if (ready == 0) continue;
    if (auto r = readOnce(id, reply); !r) return fail(r.error());
  }
  return *reply;
}

Result<void> Channel::readAvailable() {
  std::optional<Reply> none;
  // Request ids start at 1, so 0 matches none of them: events are kept and a late reply is
  // dropped.
  return readOnce(0, none);
}

// Events read while a call waited are here too, and poll will not report those again.
std::vector<HoldEnded> Channel::takeEnded() { return std::exchange(ended_, {}); }

Result<void> Channel::readOnce(long id, std::optional<Reply>& reply) {
  char chunk[8192];
  ssize_t n;
  do n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // Nothing to read is no failure; call simply polls again.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
  if (n < 0 && errno == ECONNRESET) return fail(ErrChannelClosed());
  if (n < 0) return fail(Error::system("recv", "", errno));
  if (n == 0) return fail(ErrChannelClosed());
  buffer_.append(chunk, static_cast<std::size_t>(n));
  std::size_t start = 0;
  // With "A\nB\nC" buffered, A and B are handled and C stays for the next read. The erase waits
  // until after the loop because the lines are views into buffer_.
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1)
    if (auto r = handleLine(std::string_view(buffer_).substr(start, end - start), id, reply); !r) return r;
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxChannelLine)
    return fail(Error(fmt::format("zuvo sent a line longer than {} bytes.", kMaxChannelLine)));
  return {};
}

Result<void> Channel::handleLine(std::string_view line, long id, std::optional<Reply>& reply) {
  auto message = halvo::json::parse(line);
  if (!message) return fail(Error::wrap("zuvo sent a line that is not JSON: " + message.error().text(), {message.error()}));
  if (const auto* event = memberOf(*message, "event")) {
    if (event->type == halvo::json::Value::Type::String && event->text == "holdEnded")
      ended_.push_back({textOf(*message, "hold"), textOf(*message, "reason")});
    return {};
  }
  const auto* replyId = memberOf(*message, "id");
  // The number is compared as written. A reply to an earlier call that timed out has another id
  // and is passed over here.
  if (!replyId || replyId->type != halvo::json::Value::Type::Number || replyId->text != std::to_string(id)) return {};
  Reply r;
  const auto* ok = memberOf(*message, "ok");
  r.ok = ok && ok->type == halvo::json::Value::Type::Bool && ok->boolean;
  if (!r.ok) {
    r.error = textOf(*message, "error");
    if (r.error.empty()) r.error = "zuvo could not do it and did not say why.";
  } else if (const auto* status = memberOf(*message, "status"); status && status->type == halvo::json::Value::Type::Object) {
    r.status = *status;
    r.statusJson = status->raw;
  } else {
    return fail(Error("zuvo answered without its status."));
  }
  r.hold = textOf(*message, "hold");
  reply = std::move(r);
  return {};
}

}  // namespace zuvo::cli
