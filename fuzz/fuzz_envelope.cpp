// Feeds arbitrary bytes through the envelope reading path: line framing, then
// envelope and JSON decoding. Whatever the input, nothing may crash, and every
// envelope that reads must write a line that reads back as the same envelope.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"

namespace {

// Hands out the input in pieces of varying size, as a pipe would.
class BytesReader final : public halvo::ByteReader {
 public:
  BytesReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  halvo::Result<std::size_t> read(char* buf, std::size_t len) override {
    if (pos_ == size_) return 0;
    std::size_t n = std::min({len, size_ - pos_, std::size_t(1) + (pos_ * 31 + size_) % 97});
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] void die(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

// An envelope that reads is valid JSON, and writes a line that reads back the same.
void checkEnvelope(std::string_view line) {
  auto e = halvo::decodeEnvelope(line);
  if (!e) return;
  if (!halvo::json::compact(line)) die("an envelope read from invalid JSON", line);
  std::string out = halvo::encodeEnvelope(*e);
  if (out.find('\n') != std::string::npos) die("a written envelope spans lines", out);
  auto back = halvo::decodeEnvelope(out);
  if (!back) die("a written envelope does not read back", out);
  if (!(*back == *e)) die("an envelope changed on its way through its line", out);
  if (halvo::encodeEnvelope(*back) != out) die("writing is not stable", out);
}

void checkLine(std::string_view line) {
  checkEnvelope(line);

  auto compacted = halvo::json::compact(line);
  auto parsed = halvo::json::parse(line);
  if (bool(compacted) != bool(parsed)) die("compact and parse disagree", line);
  std::string wrapped = "{\"p\":" + std::string(line) + "}";
  if (compacted) {
    if (parsed->raw != *compacted) die("parse and compact give different text", line);
    auto again = halvo::json::compact(*compacted);
    if (!again || *again != *compacted) die("compact text is not a fixed point", line);
    // Any JSON value is a payload, kept as its compact text.
    auto asPayload = halvo::decodeEnvelope(wrapped);
    if (!asPayload || asPayload->payload != *compacted) die("a valid payload was not kept", line);
  }
  checkEnvelope(wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesReader in(data, size);
  halvo::LineReader lines(in, 16, 2048);
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) break;
    checkLine(**line);
  }
  return 0;
}
