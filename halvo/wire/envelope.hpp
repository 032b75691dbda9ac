#pragma once
// The one message record between a worker and whoever drives it, and its line form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/base/lines.hpp"

namespace halvo {

// Envelope kinds ("t"). A request has none.
namespace kind {
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kReply = "reply";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kCtl = "ctl";
}  // namespace kind

// Envelope is one message; every empty field is left out of its JSON form.
// `payload` is JSON text, kept exactly as it came (compacted).
struct Envelope {
  std::string kind;      // "t"
  std::uint64_t id = 0;  // "id"
  std::string name;      // "n"
  std::string payload;   // "p"
  std::string error;     // "e"
  std::string code;      // "c"
  bool operator==(const Envelope&) const = default;
};

// EnvelopeView is an envelope as it was read, its texts slices of the line
// wherever they can be (an escaped text, or a payload written with white
// space, is kept in this thread's own buffer instead): valid while the line
// is, until this thread reads its next envelope.
struct EnvelopeView {
  std::string_view kind;
  std::uint64_t id = 0;
  std::string_view name;
  std::string_view payload;  // compact JSON text
  std::string_view error;
  std::string_view code;
  // A copy that owns its texts.
  Envelope owned() const;
};

// Reads one line as an envelope. Keys are matched without regard to case and
// unknown keys are ignored; the whole line, payload included, must be valid
// JSON, and "id" a whole number from 0 to 2^64-1.
Result<EnvelopeView> readEnvelope(std::string_view line);
// readEnvelope, with texts of its own.
Result<Envelope> decodeEnvelope(std::string_view line);
// The envelope's line, without the line feed.
std::string encodeEnvelope(const Envelope& e);
// Appends the envelope's line (without line feed) to out; for hot paths.
void encodeEnvelopeTo(const Envelope& e, std::string& out);

// A failure reply for request `id`, with "e" and "c" chosen by the shared rule.
Envelope failedReply(std::uint64_t id, const Error& e);

// EnvelopeWriter writes envelopes as whole lines to one stream, one at a time.
class EnvelopeWriter {
 public:
  explicit EnvelopeWriter(std::shared_ptr<ByteWriter> out) : lines_(std::move(out)) {}
  Result<void> write(const Envelope& e);
  // Writes an envelope's line that the caller made, line feed included, as
  // it is: for a reply made without allocating.
  Result<void> writeLine(std::string_view line) { return lines_.writeTerminated(line); }
  void close() { lines_.close(); }

 private:
  LineWriter lines_;
};

}  // namespace halvo
