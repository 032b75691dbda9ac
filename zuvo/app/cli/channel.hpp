#pragma once
// Channel is one connection of a command to the running app: JSON lines over
// the app's single-copy socket. A request is {"id":N,"request":NAME} with
// "args" when it has any; its reply carries the same id, with "ok" and the
// status, or the sentence that says why it failed. The app may also send
// messages of its own, without an id: Channel keeps the holdEnded ones for
// the command to read. Closing the channel (its destruction, or the end of
// the process however it ends) is what releases the holds taken on it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/wire/json.hpp"

namespace zuvo::cli {

// The longest line either side may send, its line feed not counted.
inline constexpr std::size_t kMaxChannelLine = 65536;
// How long a command waits for a reply. The app itself waits up to 10 s for a
// worker that is starting before it answers.
inline constexpr std::chrono::seconds kReplyLimit{30};

// Connecting found nobody listening: no socket, or nobody behind it.
const halvo::Error& ErrNotListening();
// The app closed the connection (it quit, or ended).
const halvo::Error& ErrChannelClosed();

struct Reply {
  bool ok = false;
  std::string error;        // the sentence, when not ok
  std::string statusJson;   // the status record as it came, when ok
  halvo::json::Value status;
  std::string hold;         // the hold's id, for `hold`
};

// The app ended a hold of this connection without being asked: why, in a sentence.
struct HoldEnded {
  std::string hold;
  std::string reason;
};

class Channel {
 public:
  // Connects to the socket at `path`. ErrNotListening (wrapped) when nobody
  // listens there; other failures name the call.
  static halvo::Result<Channel> connect(const std::string& path);

  // Sends the request and waits up to `limit` for its reply. `argsJson`, when
  // not empty, is a JSON object sent as "args". A reply that says "ok":false
  // is a Reply too; the failures are the channel's own.
  halvo::Result<Reply> call(std::string_view request, std::string_view argsJson = {},
                            halvo::Duration limit = kReplyLimit);

  // The socket, for poll: readable when the app has sent something.
  int fd() const { return fd_.get(); }
  // Reads what the app has sent (without waiting for more) and keeps its
  // messages; ErrChannelClosed (wrapped) once the app has closed the connection.
  halvo::Result<void> readAvailable();
  // The holdEnded messages read so far, which are then forgotten.
  std::vector<HoldEnded> takeEnded();

 private:
  explicit Channel(halvo::UniqueFd fd) : fd_(std::move(fd)) {}
  // Reads once (it may block): the lines it completes are handled; a reply
  // to `id` is put in `reply`.
  halvo::Result<void> readOnce(long id, std::optional<Reply>& reply);
  halvo::Result<void> handleLine(std::string_view line, long id, std::optional<Reply>& reply);

  halvo::UniqueFd fd_;
  std::string buffer_;
  long nextId_ = 1;
  std::vector<HoldEnded> ended_;
};

// The member `key` of a JSON object, or nullptr.
const halvo::json::Value* memberOf(const halvo::json::Value& object, std::string_view key);

}  // namespace zuvo::cli
