/*
 * Checks that envelopes and their lines turn into each other exactly, and that lines which are not
 * valid envelopes are refused. Most tests are tables whose cases go through decodeEnvelope or
 * encodeEnvelope and are compared whole, error wording included, so a changed message needs a
 * changed case. The last test sends envelopes from several threads through one EnvelopeWriter into
 * a pipe and reads them back with a LineReader.
 */
#include "halvo/wire/envelope.hpp"

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {
namespace {

// 18446744073709551615, the largest id there is; the unreadable lines below include the number one
// above it.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

TEST(Envelope, ReadsLines) {
  struct Case {
    std::string_view line;
    Envelope want;
  };
  // Wanted envelopes are written in field order (kind, id, name, payload, error, code), and those
  // left off the end keep their defaults. An absent key and an empty value give the same envelope:
  // {"id":0} reads as {}.
  const Case cases[] = {
      {R"({"id":12,"n":"setOptions","p":{"mode":"open","display":true,"minutes":30}})",
       {"", 12, "setOptions", R"({"mode":"open","display":true,"minutes":30})", "", ""}},
      {R"({"t":"cancel","id":12})", {"cancel", 12}},
      {R"({"t":"reply","id":13,"e":"unsupported request type: \"nap\""})",
       {"reply", 13, "", "", "unsupported request type: \"nap\"", ""}},
      {R"({"t":"reply","id":4,"e":"halvo: the worker is not running","c":"not_running"})",
       {"reply", 4, "", "", "halvo: the worker is not running", "not_running"}},
      {R"({"t":"state","p":{"restarts":0,"state":"running"}})", {"state", 0, "", R"({"restarts":0,"state":"running"})"}},
      {"{}", {}},
      {" \t{ } ", {}},
      // Keys without regard to case; unknown keys, whatever they hold, are skipped.
      {R"({"T":"event","ID":7,"N":"x","P":1,"E":"err","C":"failed"})", {"event", 7, "x", "1", "err", "failed"}},
      {R"({"Id":1,"iD":2,"unknown":{"deep":[1,{"a":null}]},"tt":"no","ids":5})", {"", 2}},
      // Escaped keys are matched by what they spell.
      {R"({"\u0074":"reply","\u0069d":3})", {"reply", 3}},
      {R"({"\u0074x":"no","i\"d":4,"\u00e9":5,"":6})", {}},
      // The last of duplicate keys wins; null leaves a text as it was.
      {R"({"n":"a","n":"b"})", {"", 0, "b"}},
      {R"({"n":"a","n":null})", {"", 0, "a"}},
      {R"({"t":null,"id":null,"n":null,"e":null,"c":null})", {}},
      // id edge values.
      {R"({"id":0})", {}},
      {R"({"id":18446744073709551615})", {"", kMaxId}},
      // Payloads are kept as exact compact text: any JSON value, null included.
      {R"({"p":null})", {"", 0, "", "null"}},
      {R"({"p": [1, 2]})", {"", 0, "", "[1,2]"}},
      {R"({"p":1e400})", {"", 0, "", "1e400"}},
      {R"({"p":123456789012345678901234567890})", {"", 0, "", "123456789012345678901234567890"}},
      {R"({"p" : "a  b" , "n":"x"})", {"", 0, "x", R"("a  b")"}},
      {R"({"p":{ "k" : [ true , false , "\u00e9 \n" ] } })", {"", 0, "", R"({"k":[true,false,"\u00e9 \n"]})"}},
      {R"({"p":[],"p":{}})", {"", 0, "", "{}"}},
      {R"({"p":""})", {"", 0, "", R"("")"}},
      {"{\"n\":\"caf\xc3\xa9\",\"e\":\"line\\nfeed\"}", {"", 0, "caf\xc3\xa9", "", "line\nfeed"}},
      // Texts and keys longer than a word, with and without escapes in the
      // line, and escapes past the first word.
      {R"({"n":"abcdefghijklmnop","e":"0123456789abcdefgh\"ij","c":"x"})",
       {"", 0, "abcdefghijklmnop", "", "0123456789abcdefgh\"ij", "x"}},
      {R"({"longer key":1,"n":"abcdefgh","p":{"abcdefghij\u0041":"0123456789\n"}})",
       {"", 0, "abcdefgh", R"({"abcdefghij\u0041":"0123456789\n"})"}},
      {R"({"abcdefgh\u0041":1,"n":"abcdefgh\"","p":{"abcdefghij":"0123456789abcdefghij"}})",
       {"", 0, "abcdefgh\"", R"({"abcdefghij":"0123456789abcdefghij"})"}},
  };
  for (const auto& c : cases) {
    auto r = decodeEnvelope(c.line);
    // Has to stop the test, because the next line reads *r. What follows << is evaluated only when
    // the check fails, which is when r.error() may be asked for.
    ASSERT_TRUE(r) << c.line << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.line << " read as " << encodeEnvelope(*r);
  }
}

TEST(Envelope, UnreadableLines) {
  // Raw literals pass a backslash on as it stands, so the reader itself meets \q; ordinary
  // literals put real control bytes and bad UTF-8 into the line. The ids 1.0, 1e2 and -0 are valid
  // JSON numbers, refused only because an id must be plain digits.
  const std::string_view bad[] = {
      "",
      "   ",
      "null",
      "[]",
      "\"text\"",
      "12",
      "{",
      "{\"id\":1",
      "{\"id\":1}}",
      "{\"id\":1} {}",
      "{\"id\":1}x",
      R"({"id":1,"p":{"a":tru}})",
      R"({"id":1,"p":[1,2,]})",
      R"({"id":1,"x":{"a":tru}})",      // unknown keys are read in full too
      R"({"n":"a":3})",                 // what follows a text is checked too
      R"({"t":"reply","n":"x""y"})",
      R"({"i`":3,"n":"i`":3,"n""r"ztrue}})",
      R"({"id":1,"x":[01]})",
      R"({"id":1.0})",
      R"({"id":1e2})",
      R"({"id":-1})",
      R"({"id":-0})",
      R"({"id":18446744073709551616})",
      R"({"id":99999999999999999999999})",
      R"({"id":"1"})",
      R"({"id":true})",
      R"({"id":[1]})",
      R"({"t":1})",
      R"({"n":{}})",
      R"({"e":false})",
      R"({"c":[]})",
      R"({"n":"a\qb"})",
      "{\"n\":\"a\tb\"}",   // raw tab inside a text
      "{\"a\tb\":1}",        // and inside a key
      "{\"\x01\":1}",
      R"({"\q":1})",         // bad escape in a key
      R"({"\ud800":1})",     // lone surrogate in a key
      // Bad escapes past the first word, in every place a string can be,
      // with and without a good escape before them in the line.
      R"({"n":"abcdefghijkl\q"})",
      R"({"abcdefghijkl\q":1})",
      R"({"x":"abcdefghijkl\q"})",
      R"({"p":{"abcdefghijkl\q":1}})",
      R"({"p":["ok","abcdefghijkl\q"]})",
      R"({"e":"a\"b","p":{"abcdefghijkl\q":1}})",
      R"({"e":"a\"b","x":["abcdefghijkl\ud800"]})",
      "{\"n\":\"\xff\"}",   // not UTF-8
      R"({"id":1,})",
      R"({id:1})",
  };
  for (auto line : bad) {
    auto r = decodeEnvelope(line);
    EXPECT_FALSE(r) << line << " read as " << encodeEnvelope(*r);
  }
}

TEST(Envelope, UnreadableLinesSayWhy) {
  struct Case {
    std::string_view line, text;
  };
  // A number that cannot be an id is quoted as written (1.0, -1), while a value of another kind is
  // named by its kind. A line that is no object has no field to name, so its message goes without
  // that part.
  const Case cases[] = {
      {R"({"id":1.0})", "json: field id: 1.0 is not a whole number from 0 to 2^64-1"},
      {R"({"id":-1})", "json: field id: -1 is not a whole number from 0 to 2^64-1"},
      {R"({"id":18446744073709551616})", "json: field id: 18446744073709551616 is not a whole number from 0 to 2^64-1"},
      {R"({"id":"1"})", "json: field id: expected a whole number from 0 to 2^64-1, got a string"},
      {R"({"t":1})", "json: field t: expected a string, got a number"},
      {R"({"n":{}})", "json: field n: expected a string, got an object"},
      {R"({"e":[]})", "json: field e: expected a string, got an array"},
      {R"({"c":false})", "json: field c: expected a string, got true or false"},
      {R"([{"id":1}])", "json: expected an envelope (an object), got an array"},
      {"null", "json: expected an envelope (an object), got null"},
  };
  for (const auto& c : cases) {
    auto r = decodeEnvelope(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Bad JSON later in the line is what gets reported: syntax is checked first.
  auto r = decodeEnvelope(R"({"id":"1","p":tru})");
  ASSERT_FALSE(r);
  // Only the fixed words are looked for, because the rest of a syntax message is simdjson's own
  // description.
  EXPECT_NE(r.error().text().find("invalid JSON"), std::string::npos) << r.error().text();
}

TEST(Envelope, WritesKeysInOrderLeavingEmptyOnesOut) {
  struct Case {
    Envelope in;
    std::string_view line;
  };
  // Keys come out in the order t, id, n, p, e, c, and id 0 counts as empty. A null payload is
  // still written, since its text is the four letters null and not an empty string. The byte \xff
  // cannot stand in a JSON string, so U+FFFD (EF BF BD) takes its place.
  const Case cases[] = {
      {{}, "{}"},
      {{"", 12, "setOptions", R"({"mode":"open","display":true,"minutes":30})"},
       R"({"id":12,"n":"setOptions","p":{"mode":"open","display":true,"minutes":30}})"},
      {{"cancel", 12}, R"({"t":"cancel","id":12})"},
      {{"reply", 12}, R"({"t":"reply","id":12})"},
      {{"reply", 13, "", "", "unsupported request type: \"nap\""},
       R"({"t":"reply","id":13,"e":"unsupported request type: \"nap\""})"},
      {{"reply", 4, "", "", "halvo: the worker is not running", "not_running"},
       R"({"t":"reply","id":4,"e":"halvo: the worker is not running","c":"not_running"})"},
      {{"state", 0, "", R"({"restarts":0,"state":"running"})"}, R"({"t":"state","p":{"restarts":0,"state":"running"}})"},
      {{"event", 0, "", "null"}, R"({"t":"event","p":null})"},
      {{"", kMaxId}, R"({"id":18446744073709551615})"},
      {{"", 0, "a\nb\r\"c\\"}, R"({"n":"a\nb\r\"c\\"})"},
      {{"", 0, "bad\xff"}, "{\"n\":\"bad\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeEnvelope(c.in), c.line);
    // Starts from a non-empty string to show that encodeEnvelopeTo adds to what is there and
    // neither clears it nor ends the line.
    std::string appended = "x";
    encodeEnvelopeTo(c.in, appended);
    EXPECT_EQ(appended, "x" + std::string(c.line));
  }
}

TEST(Envelope, RoundTripsThroughItsLine) {
  // The NUL case gives its length, 3 + 1 + 4 = 8, because a string made from the bare literal
  // would end at the NUL. Payloads must be compact here: reading drops white space between tokens,
  // and the comparison would fail.
  const Envelope cases[] = {
      {},
      {"reply", 1, "", "[1,{\"a\":\"b\"}]"},
      {"weird kind", kMaxId, "na\"me\n", "\"text with \\\" quote\"", "multi\nline\terror\x01", "failed"},
      {"", 0, "caf\xc3\xa9 \xf0\x9f\x98\x80", "{}", "", ""},
      {"", 0, std::string("nul\0byte", 8)},
  };
  for (const auto& e : cases) {
    std::string line = encodeEnvelope(e);
    // A line feed inside a text has to come out as an escape; a raw one would split the envelope
    // in two for a LineReader.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto back = decodeEnvelope(line);
    ASSERT_TRUE(back) << line << ": " << back.error().text();
    EXPECT_EQ(*back, e) << line;
  }
}

TEST(Envelope, FailedReplyChoosesCodeAndText) {
  struct Case {
    Error err;
    std::string_view code, text;
  };
  // The remote error loses the "calling: " put before it and is sent as the other side worded it.
  // The already-running error keeps its "lock: " prefix, while its code still comes from the error
  // inside. An error with no code of its own gets failed.
  const Case cases[] = {
      {wrapErrors("calling: {}", Error::remote("The timer can be up to 24 hours.")), "refused",
       "The timer can be up to 24 hours."},
      {wrapErrors("lock: {}", ErrAlreadyRunning()), "already_running", "lock: a worker is already running for this application"},
      {ErrWorkerNotRunning(), "not_running", "halvo: the worker is not running"},
      {wrapErrors("{}", ErrCancelled()), "cancelled", "halvo: the request was cancelled"},
      {Error("disk full"), "failed", "disk full"},
  };
  for (const auto& c : cases) {
    Envelope e = failedReply(9, c.err);
    EXPECT_EQ(e.kind, "reply");
    EXPECT_EQ(e.id, 9u);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.error, c.text);
    EXPECT_TRUE(e.payload.empty());
  }
  EXPECT_EQ(encodeEnvelope(failedReply(0, ErrWorkerNotRunning())),
            R"({"t":"reply","e":"halvo: the worker is not running","c":"not_running"})");
}

// Several senders share one stream: every line read on the other end of a real
// pipe is one whole envelope, and none is lost.
TEST(Envelope, ConcurrentWritersNeverInterleaveLines) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe) << pipe.error().text();
  EnvelopeWriter writer(std::make_shared<FdWriter>(std::move(pipe->write)));
  FdReader reader(std::move(pipe->read));

  constexpr int kWriters = 4;
  constexpr int kEach = 200;
  // Payloads bigger than the pipe's atomic write size, so a torn write would show.
  const std::string big = "\"" + std::string(10000, 'x') + "\"";
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kEach; i++) {
        // Ids run from 1 to 800 without a repeat: writer 0 sends 1 to 200, writer 3 sends 601 to
        // 800. The line feed in the name must travel as an escape, or the reader would get a
        // broken line.
        Envelope e{"event", static_cast<std::uint64_t>(w * kEach + i), "w\n" + std::to_string(w), big};
        ASSERT_TRUE(writer.write(e));
      }
    });
  }
  // Joins on a thread of its own, because this one has to read meanwhile: 800 envelopes of over
  // 10000 bytes are far more than a pipe usually buffers, so the writers would block and a join
  // here would not return. The close waits for the last join so that no write comes after it.
  std::thread closer([&] {
    for (auto& t : writers) t.join();
    writer.close();
  });

  LineReader lines(reader);
  std::vector<bool> seen(kWriters * kEach + 1, false);
  int count = 0;
  for (;;) {
    auto line = lines.next();
    ASSERT_TRUE(line) << line.error().text();
    // A good read without a line is the end of the stream; a failed read has already stopped the
    // test.
    if (!*line) break;
    auto e = decodeEnvelope(**line);
    ASSERT_TRUE(e) << e.error().text();
    // Both bounds are asserted before the id indexes seen, which has 801 slots so that ids 1 to
    // 800 fit directly; slot 0 stays unused.
    ASSERT_GE(e->id, 1u);
    ASSERT_LE(e->id, static_cast<std::uint64_t>(kWriters * kEach));
    EXPECT_FALSE(seen[e->id]);
    seen[e->id] = true;
    EXPECT_EQ(e->payload, big);
    count++;
  }
  closer.join();
  EXPECT_EQ(count, kWriters * kEach);
}

}  // namespace
}  // namespace halvo
