#include "halvo/wire/envelope.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "halvo/wire/json.hpp"
#include "halvo/wire/internal/json_walk.hpp"

namespace halvo {

namespace ondemand = simdjson::ondemand;

namespace {

enum class Key { Kind, Id, Name, Payload, Error, Code, Unknown };

// Keys are matched as in every record: an exact match first, then one without
// regard to case. The envelope's keys differ in more than case, so one pass
// will do.
Key keyOf(std::string_view k) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (k.size() == 1) {
    switch (lower(k[0])) {
      case 't': return Key::Kind;
      case 'n': return Key::Name;
      case 'p': return Key::Payload;
      case 'e': return Key::Error;
      case 'c': return Key::Code;
      default: return Key::Unknown;
    }
  }
  if (k.size() == 2 && lower(k[0]) == 'i' && lower(k[1]) == 'd') return Key::Id;
  return Key::Unknown;
}

// The key of a field as written, from the byte after its opening quote, in a
// line without escapes: only the first three bytes tell a key of one or two
// letters from a longer one.
Key keyAsWritten(const char* raw) {
  if (raw[0] == '"') return Key::Unknown;
  if (raw[1] == '"') return keyOf({raw, 1});
  if (raw[2] == '"') return keyOf({raw, 2});
  return Key::Unknown;
}

std::string_view kindName(ondemand::json_type t) { return json::detail::kindName(json::simd::kindOf(t)); }

// What an id holds.
std::string idNumbers() { return json::detail::wholeNumbers(64, false); }

// Whether valid JSON text holds white space, eight bytes at a time. In valid
// JSON the only bytes below 0x21 are white space (control characters inside
// texts must be escaped), so a test for any such byte will do.
bool hasSpace(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w - kOnes * 0x21) & ~w & kHigh) return true;
  }
  for (; i < s.size(); i++)
    if (static_cast<unsigned char>(s[i]) < 0x21) return true;
  return false;
}

// The texts of the envelope this thread read last that are not slices of its
// line: unescaped strings and a payload rid of white space. Reserved for the
// whole line before each read (neither is ever longer than its JSON text), so
// a view into it stays put while the read appends.
std::string& envelopeTexts() {
  thread_local std::string texts;
  return texts;
}

// Reads one envelope, keeping the first field of the wrong type in `mismatched`
// and reading on, so that bad JSON later in the line is what gets reported:
// a line that is not JSON at all says so first. Texts are slices of the line
// wherever they can be: `copy` is where the parser reads it, and `line` the
// original, at the same offsets.
class Decoder {
 public:
  Decoder(const char* copy, std::string_view line, std::string& texts)
      : copy_(copy), line_(line), texts_(texts), escapes_(json::simd::escapesIn(line)) {}

  // The key of a field as the iterator gives it, unescaped where it must be.
  template <class Field>
  [[gnu::always_inline]] simdjson::error_code key(Field& field, Key& out) {
    ondemand::raw_json_string raw;
    if (auto err = field.key().get(raw)) return err;
    if (escapes_ == json::simd::Escapes::None) {
      out = keyAsWritten(raw.raw());
      return simdjson::SUCCESS;
    }
    std::string_view k;
    if (auto plain = json::simd::plainString(raw.raw())) {
      k = *plain;
    } else if (auto err = field.unescaped_key().get(k)) {
      return err;
    }
    out = keyOf(k);
    return simdjson::SUCCESS;
  }

  // Inlined, with the steps below, into the loop over the fields: a value
  // handed to a call by value goes through memory, and reading it back whole
  // right after it was written piecewise stalls.
  [[gnu::always_inline]] simdjson::error_code field(Key key, ondemand::value v, EnvelopeView& out) {
    switch (key) {
      case Key::Kind: return text(v, "t", out.kind);
      case Key::Name: return text(v, "n", out.name);
      case Key::Error: return text(v, "e", out.error);
      case Key::Code: return text(v, "c", out.code);
      case Key::Id: return id(v, out.id);
      case Key::Payload: return payload(v, out.payload);
      case Key::Unknown: return json::simd::walk(v, 1, escapes_);
    }
    return simdjson::SUCCESS;
  }

  std::optional<Error> mismatched;

 private:
  // The slice of the line at the same place as `s` in the copy.
  std::string_view inLine(std::string_view s) const { return {line_.data() + (s.data() - copy_), s.size()}; }
  std::string_view kept(std::string_view s) {
    std::size_t at = texts_.size();
    texts_.append(s);
    return std::string_view(texts_).substr(at);
  }

  [[gnu::always_inline]] simdjson::error_code text(ondemand::value v, std::string_view name, std::string_view& out) {
    std::string_view token = v.raw_json_token();
    if (!token.empty() && token[0] == '"') {
      // Taken, never skipped: a value left untaken is skipped without
      // checking what follows it. A text without escapes is its own bytes,
      // and only one with escapes needs unescaping.
      std::optional<std::string_view> plain;
      if (escapes_ == json::simd::Escapes::None) {
        std::string_view written = json::simd::trimRight(token);
        plain = std::string_view(written.data() + 1, written.size() - 2);
      } else {
        plain = json::simd::plainString(token.data() + 1);
      }
      if (plain) {
        ondemand::raw_json_string raw;
        if (auto err = v.get_raw_json_string().get(raw)) return err;
        out = inLine(*plain);
        return simdjson::SUCCESS;
      }
      std::string_view s;
      if (auto err = v.get_string().get(s)) return err;
      out = kept(s);
      return simdjson::SUCCESS;
    }
    ondemand::json_type type;
    if (auto err = v.type().get(type)) return err;
    if (type != ondemand::json_type::null && !mismatched)
      mismatched = json::detail::mismatch(name, "a string", kindName(type));
    return json::simd::walk(v, 1, escapes_);  // null leaves the field as it is
  }

  [[gnu::always_inline]] simdjson::error_code id(ondemand::value v, std::uint64_t& out) {
    ondemand::json_type type;
    if (auto err = v.type().get(type)) return err;
    if (type != ondemand::json_type::number) {
      if (type != ondemand::json_type::null && !mismatched)
        mismatched = json::detail::mismatch("id", idNumbers(), kindName(type));
      return json::simd::walk(v, 1, escapes_);
    }
    std::string_view token = json::simd::trimRight(v.raw_json_token());
    if (!json::simd::isNumber(token)) return simdjson::NUMBER_ERROR;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
    if (ec != std::errc() || end != token.data() + token.size()) {
      // A fraction, an exponent, a sign or too many digits: valid JSON, but no uint64.
      if (!mismatched) mismatched = json::detail::unfit("id", token, idNumbers());
      return simdjson::SUCCESS;
    }
    out = n;
    return simdjson::SUCCESS;
  }

  [[gnu::always_inline]] simdjson::error_code payload(ondemand::value v, std::string_view& out) {
    std::string_view token = v.raw_json_token();
    const char* start = token.data();
    if (auto err = json::simd::walk(v, 1, escapes_)) return err;
    std::string_view raw;
    if (*start == '{' || *start == '[') {
      // The walk has left the iterator on the token after the value.
      const char* end;
      if (auto err = v.current_location().get(end)) return err;
      raw = json::simd::trimRight(std::string_view(start, static_cast<std::size_t>(end - start)));
    } else {
      raw = json::simd::trimRight(token);
    }
    if (!hasSpace(raw)) {
      out = inLine(raw);
      return simdjson::SUCCESS;
    }
    std::size_t at = texts_.size();
    texts_.resize(at + raw.size());
    std::size_t n = 0;
    if (auto err = simdjson::minify(raw.data(), raw.size(), texts_.data() + at, n)) return err;
    texts_.resize(at + n);
    out = std::string_view(texts_).substr(at);
    return simdjson::SUCCESS;
  }

  const char* copy_;
  std::string_view line_;
  std::string& texts_;
  json::simd::Escapes escapes_;
};

}  // namespace

// Flattened: every reader of every line comes through here, and the parser's
// steps inlined into it keep its iterator out of memory.
[[gnu::flatten]] Result<EnvelopeView> readEnvelope(std::string_view line) {
  auto& scratch = json::simd::scratch();
  json::simd::TrimOnExit trimLater(scratch);
  ondemand::document doc;
  if (auto err = scratch.iterate(line, json::simd::Scratch::Wrap::No).get(doc))
    return fail(json::simd::syntaxError(err));
  ondemand::object obj;
  if (auto err = doc.get_object().get(obj)) {
    ondemand::json_type rootType;
    if (err != simdjson::INCORRECT_TYPE || doc.type().get(rootType)) return fail(json::simd::syntaxError(err));
    // Bad JSON is reported as such before the wrong kind of value. (This
    // reads the line again, on the same scratch: doc is not used after it.)
    if (auto valid = json::compact(line); !valid) return fail(valid.error());
    return fail(json::detail::mismatch("", "an envelope (an object)", kindName(rootType)));
  }
  std::string& texts = envelopeTexts();
  texts.clear();
  if (texts.capacity() > json::simd::kKeepBytes && line.size() <= json::simd::kKeepBytes) std::string().swap(texts);
  texts.reserve(line.size());
  EnvelopeView out;
  Decoder d(scratch.buf.data(), line, texts);
  // Each field is used through its result as the iterator gives it: taking
  // the field out of that first costs a stall on every field.
  for (auto field : obj) {
    Key key;
    if (auto err = d.key(field, key)) return fail(json::simd::syntaxError(err));
    // A plain whole number as the id, in one step and in place: simdjson reads
    // it only when it fits, and leaves anything else to the checks in id().
    if (key == Key::Id && field.value().get_uint64().get(out.id) == simdjson::SUCCESS) continue;
    ondemand::value v;
    if (auto err = field.value().get(v)) return fail(json::simd::syntaxError(err));
    if (auto err = d.field(key, v, out)) return fail(json::simd::syntaxError(err));
  }
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
    return fail(json::simd::syntaxError(simdjson::TRAILING_CONTENT));
  if (d.mismatched) return fail(*d.mismatched);
  return out;
}

Envelope EnvelopeView::owned() const {
  Envelope e;
  e.kind = kind;
  e.id = id;
  e.name = name;
  e.payload = payload;
  e.error = error;
  e.code = code;
  return e;
}

Result<Envelope> decodeEnvelope(std::string_view line) {
  auto view = readEnvelope(line);
  if (!view) return fail(view.error());
  return view->owned();
}

void encodeEnvelopeTo(const Envelope& e, std::string& out) {
  out.reserve(out.size() + e.payload.size() + e.name.size() + e.error.size() + 48);
  out.push_back('{');
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    out.append(k);
  };
  if (!e.kind.empty()) {
    key("\"t\":");
    json::appendQuoted(out, e.kind);
  }
  if (e.id != 0) {
    key("\"id\":");
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e.id);
    (void)ec;
    out.append(buf, end);
  }
  if (!e.name.empty()) {
    key("\"n\":");
    json::appendQuoted(out, e.name);
  }
  if (!e.payload.empty()) {
    key("\"p\":");
    out.append(e.payload);
  }
  if (!e.error.empty()) {
    key("\"e\":");
    json::appendQuoted(out, e.error);
  }
  if (!e.code.empty()) {
    key("\"c\":");
    json::appendQuoted(out, e.code);
  }
  out.push_back('}');
}

std::string encodeEnvelope(const Envelope& e) {
  std::string out;
  encodeEnvelopeTo(e, out);
  return out;
}

Envelope failedReply(std::uint64_t id, const Error& e) {
  FailureReply r = failureReply(e);
  Envelope out;
  out.kind = std::string(kind::kReply);
  out.id = id;
  out.error = std::move(r.text);
  out.code = std::move(r.code);
  return out;
}

Result<void> EnvelopeWriter::write(const Envelope& e) {
  thread_local std::string line;
  line.clear();
  encodeEnvelopeTo(e, line);
  auto r = lines_.writeLine(line);
  if (line.capacity() > json::simd::kKeepBytes) std::string().swap(line);
  return r;
}

}  // namespace halvo
