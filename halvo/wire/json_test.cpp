/*
 * Checks the JSON layer through its public calls, mostly with tables of inputs and the exact text
 * or verdict expected. A conformance suite read from disk compares parse(), compact() and the
 * envelope reader on the same bytes, so that the three cannot drift apart. Smaller tests then
 * cover compaction, rejection, nesting, unescaping, quoting and the writer. The last group decodes
 * text into small records declared here and encodes them again, covering field matching, error
 * wording and optional fields. Where later lines use a result, an ASSERT ends the test first if
 * the result is not there.
 */
#include "halvo/wire/json.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>

#include "halvo/wire/envelope.hpp"

namespace halvo::json {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which matters for documents that test line ends
// and bad UTF-8. A file that cannot be opened comes back as an empty string, not as an error.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The JSON test suite: y_ files must be accepted, n_ files rejected, and i_
// files (left to the implementation) must merely come back, with any answer.
TEST(JsonConformance, TestSuite) {
  fs::path dir = fs::path(HALVO_SHARED_DIR) / "json-test-suite" / "test_parsing";
  if (!fs::is_directory(dir)) {
    // A build server must run the cases; only a developer may go without them.
    const char* ci = std::getenv("CI");
    // FAIL() returns from the test, so the skip below is reached only when CI is unset or empty.
    if (ci && *ci) FAIL() << "the JSON test suite is not at " << dir;
    GTEST_SKIP() << "the JSON test suite is not at " << dir;
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Files with another extension are neither run nor counted in the total checked at the end.
    if (entry.path().extension() != ".json") continue;
    files++;
    std::string doc = readFile(entry.path());
    auto parsed = parse(doc);
    auto compacted = compact(doc);
    // The document becomes the value of an envelope's "p" member, so [1] is read as {"p":[1]}. The
    // envelope reader must give the same verdict on it as parse() gives on the bare text.
    auto asPayload = decodeEnvelope("{\"p\":" + doc + "}");
    switch (name[0]) {
      case 'y':
        // The message after << is evaluated only when the expectation fails, so error() is called
        // only on a result that holds one.
        EXPECT_TRUE(parsed) << name << ": " << parsed.error().text();
        EXPECT_TRUE(compacted) << name;
        EXPECT_TRUE(asPayload) << name << ": " << asPayload.error().text();
        // EXPECT_TRUE carries on after a failure, so the three results are tested again here
        // before they are dereferenced.
        if (parsed && compacted && asPayload) {
          EXPECT_EQ(parsed->raw, *compacted) << name;
          EXPECT_EQ(asPayload->payload, *compacted) << name;
          // Compact text is a fixed point and still valid.
          auto again = compact(*compacted);
          ASSERT_TRUE(again) << name;
          EXPECT_EQ(*again, *compacted) << name;
        }
        break;
      case 'n':
        EXPECT_FALSE(parsed) << name << " was accepted";
        EXPECT_FALSE(compacted) << name << " was accepted by compact";
        EXPECT_FALSE(asPayload) << name << " was accepted as a payload";
        break;
      default:
        // Either answer is right; agreeing with ourselves is not optional.
        EXPECT_EQ(bool(parsed), bool(compacted)) << name;
        EXPECT_EQ(bool(parsed), bool(asPayload)) << name;
        break;
    }
  }
  // Without this count an empty or half-copied directory would pass with hardly a case run.
  // Exactly 100 files still fail.
  EXPECT_GT(files, 100) << "the suite in " << dir << " looks incomplete";
}

TEST(Json, CompactKeepsTokensAndDropsOnlyWhiteSpace) {
  struct Case {
    std::string_view in, out;
  };
  // 1e400 is beyond the range of a double and the long integers beyond 64 bits, so these rows fail
  // if compaction ever passes numbers through a numeric type.
  const Case cases[] = {
      {" { \"a\" : [ 1 , 2 ] , \"b\" : null } ", R"({"a":[1,2],"b":null})"},
      {"\t\r\n\"x y\"\n", R"("x y")"},
      {"1e400", "1e400"},
      {"-0.000000000000000000000000000001e-999", "-0.000000000000000000000000000001e-999"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {R"( "\u00e9\n\"" )", R"("\u00e9\n\"")"},  // escapes stay as written
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {"true", "true"},
      {" null ", "null"},
  };
  for (const auto& c : cases) {
    auto r = compact(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

// A layer handed a Compacted puts it on a line unread, so nothing but the
// reading in from() may make one.
static_assert(!std::is_constructible_v<Compacted, std::string>);
static_assert(!std::is_constructible_v<Compacted, std::string_view>);
// A const char* converts to std::string implicitly, so this line and the std::string one would
// both fail if the private constructor became public. A string_view does not convert implicitly,
// so its line guards against a new constructor that takes one.
static_assert(!std::is_constructible_v<Compacted, const char*>);

TEST(Json, CompactedHoldsWhatCompactGivesAndRefusesWhatItRefuses) {
  // The first two texts are valid and the other four are not, so both branches below run. The
  // refused ones must also give the same error text by either route.
  for (std::string_view text : {" {\"a\" :\n [1e400, \"\\u00e9\"]}\r\n", "-0", "{", "[1,]", "", "1 2"}) {
    auto checked = Compacted::from(text);
    auto plain = compact(text);
    ASSERT_EQ(bool(checked), bool(plain)) << text;
    if (checked) EXPECT_EQ(checked->text(), *plain) << text;
    else EXPECT_EQ(checked.error().text(), plain.error().text()) << text;
  }
}

// The last entry gives its length, 4, because a string_view made from the bare literal would stop
// at the NUL and hold the valid text [1].
TEST(Json, RejectsWhatJsonDoesNotAllow) {
  // Cases that a parser checking only what it reads would let through.
  const std::string_view bad[] = {
      "",
      " ",
      "tru",
      "true1",
      "nul",
      "[tru e]",
      "1 2",
      "{} {}",
      "[1] x",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "0x10",
      "NaN",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[\"a\tb\"]",      // unescaped control character
      "[\"\\x\"]",       // bad escape
      "[\"\\u12\"]",     // short escape
      "{\"abcdefghijkl\\x\":1}",                 // bad escapes past the first word
      "[\"ok\",\"abcdefghijkl\\x\"]",
      "[\"a\\\"b\",{\"abcdefghijkl\\ud800\":1}]",  // after a good one
      "[\"\xff\"]",      // not UTF-8
      "{\"a\":[1,{\"b\":tru}]}",
      "[[[]]",
      "{\"a\":{}",
      "]",
      std::string_view("[1]\0", 4),
  };
  for (auto text : bad) {
    EXPECT_FALSE(parse(text)) << "parse accepted: " << text;
    EXPECT_FALSE(compact(text)) << "compact accepted: " << text;
  }
}

TEST(Json, NestingHasALimitInsteadOfACrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse(deep + std::string(100000, ']')));
  // The two depths only bracket the limit: 500 nested arrays must parse and 100000 must fail. A
  // change of limit between them goes unnoticed here.
  std::string ok(500, '[');
  EXPECT_TRUE(parse(ok + std::string(500, ']')));
}

TEST(Json, ParseBuildsValuesWithTheirOwnCompactText) {
  auto v = parse(R"( { "a" : [ 1 , 2.50e+3 , { "b" : null } ] , "s" : "x\u00e9\ud83d\ude00\"" , "t":true, "A": 123456789012345678901234567890 } )");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_EQ(v->type, Value::Type::Object);
  // raw keeps escapes and number literals as written and loses only the white space, while text,
  // checked further down, holds the unescaped string.
  EXPECT_EQ(v->raw, R"({"a":[1,2.50e+3,{"b":null}],"s":"x\u00e9\ud83d\ude00\"","t":true,"A":123456789012345678901234567890})");
  ASSERT_EQ(v->members.size(), 4u);

  const auto& [ka, a] = v->members[0];
  EXPECT_EQ(ka, "a");
  ASSERT_EQ(a.type, Value::Type::Array);
  EXPECT_EQ(a.raw, R"([1,2.50e+3,{"b":null}])");
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(a.items[1].type, Value::Type::Number);
  EXPECT_EQ(a.items[1].text, "2.50e+3");
  EXPECT_EQ(a.items[2].raw, R"({"b":null})");
  EXPECT_EQ(a.items[2].members[0].second.type, Value::Type::Null);

  EXPECT_EQ(v->members[1].second.type, Value::Type::String);
  EXPECT_EQ(v->members[1].second.text, "x\xc3\xa9\xf0\x9f\x98\x80\"");
  EXPECT_TRUE(v->members[2].second.boolean);
  EXPECT_EQ(v->members[3].first, "A");  // keys keep their case and order
  EXPECT_EQ(v->members[3].second.text, "123456789012345678901234567890");

  auto scalar = parse(" \"only\" ");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->type, Value::Type::String);
  EXPECT_EQ(scalar->text, "only");
  EXPECT_EQ(scalar->raw, "\"only\"");
}

TEST(Json, QuoteEscapesWhatJsonNeedsAndRepairsBadUtf8) {
  struct Case {
    std::string_view in, out;
  };
  // In the bad rows each offending byte gets its own U+FFFD (EF BF BD): the cut sequence E2 82
  // gives two and the encoded surrogate ED A0 80 gives three. The row with a NUL passes its
  // length, 6, so that the bytes after the NUL are included.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string_view("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},       // truncated sequence
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},              // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
  };
  for (const auto& c : cases) {
    std::string q = quote(c.in);
    EXPECT_EQ(q, c.out);
    // Whatever went in, what comes out is one valid JSON text.
    auto back = parse(q);
    ASSERT_TRUE(back) << q;
    EXPECT_EQ(back->type, Value::Type::String);
  }
  // The z also ends the hex escape: a letter from a to f in its place would be read as part of
  // \x01.
  auto back = parse(quote("a\"\n\\\x01z"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "a\"\n\\\x01z");
}

TEST(Json, WriterWritesCompactWellSeparatedJson) {
  Writer w;
  w.beginObject();
  w.key("s");
  // This needs the const char* overload. Without it a literal would pick value(bool), since
  // pointer to bool is a standard conversion and ranks above the one to string_view, and true
  // would be written.
  w.value("a\"b");
  w.key("i");
  w.value(std::numeric_limits<std::int64_t>::min());
  w.key("u");
  w.value(std::numeric_limits<std::uint64_t>::max());
  w.key("d");
  w.value(2.5);
  w.key("b");
  w.value(false);
  w.key("arr");
  w.beginArray();
  // A plain int needs its own overload too, as its conversions to bool, the 64-bit integers and
  // double rank equally and the call would be ambiguous.
  w.value(1);
  // Empty containers between other items show that closing one restores the outer array's state:
  // the next item still gets its comma, and nothing is written inside the brackets.
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.null();
  w.raw(R"({"x":[1]})");
  w.endArray();
  w.key("nan");
  // JSON has no literal for NaN, so null is expected in its place.
  w.value(std::numeric_limits<double>::quiet_NaN());
  w.endObject();
  EXPECT_EQ(w.str(),
            R"({"s":"a\"b","i":-9223372036854775808,"u":18446744073709551615,"d":2.5,"b":false,)"
            R"("arr":[1,{},[],null,{"x":[1]}],"nan":null})");
  EXPECT_TRUE(parse(w.str()));
}

// ---- typed records ----

struct Options {
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;
  // With three names, HALVO_JSON_PICK_ lands on HALVO_JSON_FE_3. The order given here is the order
  // encode() writes. The macro adds only a static function, so the struct stays an aggregate and
  // Options{"closed", true, 7} compiles.
  HALVO_JSON_FIELDS(Options, mode, display, minutes)
};

struct Outer {
  std::string name;
  Options options;
  std::vector<int> counts;
  RawJson extra;
  std::uint64_t big = 0;
  double ratio = 0;
  HALVO_JSON_FIELDS(Outer, name, options, counts, extra, big, ratio)
};

TEST(JsonRecord, DecodesByTheRulesOfRecords) {
  // No value here equals the field's default, so a field that decoding should leave alone but
  // resets shows up as a difference.
  const Options start{"closed", true, 7};
  struct Case {
    std::string_view name, json;
    bool ok;
    Options want;
  };
  // Members are applied in document order, and the exact match is preferred only when choosing a
  // field for one key. With "Mode":"a", "mode":"b", "MODE":"c" all three set mode in turn, the
  // last by folding, so it ends as "c".
  const Case cases[] = {
      {"all keys", R"({"mode":"open","display":false,"minutes":30})", true, {"open", false, 30}},
      {"keys without regard to case", R"({"MODE":"open","Display":false,"mInUtEs":60})", true, {"open", false, 60}},
      {"exact key wins over folded, last wins", R"({"Mode":"a","mode":"b","MODE":"c"})", true, {"c", true, 7}},
      {"unknown keys ignored", R"({"mode":"open","nap":{"deep":[1,2]},"x":null})", true, {"open", true, 7}},
      {"missing keys leave fields", R"({"minutes":5})", true, {"closed", true, 5}},
      {"empty object", "{}", true, start},
      {"null record", "null", true, start},
      {"null field", R"({"mode":null,"minutes":1})", true, {"closed", true, 1}},
      {"string for int", R"({"minutes":"30"})", false, {}},
      {"fraction for int", R"({"minutes":1.5})", false, {}},
      {"int too big", R"({"minutes":9223372036854775808})", false, {}},
      {"number for bool", R"({"display":1})", false, {}},
      {"bool for string", R"({"mode":true})", false, {}},
      {"array for record", R"([1,2])", false, {}},
      {"number for record", "30", false, {}},
      {"string for record", R"("open")", false, {}},
      {"bad JSON", R"({"mode":"open",})", false, {}},
      {"bad JSON in an unknown key", R"({"mode":"open","x":tru})", false, {}},
  };
  for (const auto& c : cases) {
    Options o = start;
    auto r = decode(c.json, o);
    EXPECT_EQ(bool(r), c.ok) << c.name << (r ? "" : ": " + r.error().text());
    // Fields are compared only after success, as a failed decode may have set some of them
    // already.
    if (c.ok && r) {
      EXPECT_EQ(o.mode, c.want.mode) << c.name;
      EXPECT_EQ(o.display, c.want.display) << c.name;
      EXPECT_EQ(o.minutes, c.want.minutes) << c.name;
    }
  }
}

// The field named is the innermost key, without a path: setField passes its own key down, so
// options.minutes is reported as minutes. List items are reported under the list's key, and a
// mismatch at the top names no field.
TEST(JsonRecord, MismatchesSayWhichFieldWhatWasExpectedAndWhatCame) {
  struct Case {
    std::string_view json, text;
  };
  // For whole numbers from_chars must consume the entire literal: 1e400 stops at the e and 1.5 at
  // the point, so both are refused. An unsigned target takes no minus sign, which refuses -1. The
  // width in the message is the value bits plus the sign, 31 + 1 = 32 for int.
  const Case cases[] = {
      {R"({"options":{"minutes":"30"}})", "json: field minutes: expected a whole number, got a string"},
      {R"({"options":{"minutes":1e400}})", "json: field minutes: 1e400 is not a whole number that fits in 64 bits"},
      {R"({"options":{"minutes":1.5}})", "json: field minutes: 1.5 is not a whole number that fits in 64 bits"},
      {R"({"options":{"display":"yes"}})", "json: field display: expected true or false, got a string"},
      {R"({"options":{"mode":[1]}})", "json: field mode: expected a string, got an array"},
      {R"({"options":3})", "json: field options: expected an object, got a number"},
      {R"({"counts":{}})", "json: field counts: expected an array, got an object"},
      {R"({"counts":[1,"2"]})", "json: field counts: expected a whole number, got a string"},
      {R"({"counts":[3000000000]})", "json: field counts: 3000000000 is not a whole number that fits in 32 bits"},
      {R"({"big":-1})", "json: field big: -1 is not a whole number from 0 to 2^64-1"},
      {R"({"ratio":1e400})", "json: field ratio: 1e400 is not within the range of a 64-bit floating-point number"},
      {R"({"name":true})", "json: field name: expected a string, got true or false"},
      {"[1]", "json: expected an object, got an array"},
  };
  for (const auto& c : cases) {
    Outer o;
    auto r = decode(c.json, o);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A mismatch does not stop the rest of the record from being read.
  Options p;
  auto r = decode(R"({"mode":1,"minutes":3})", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(p.minutes, 3);
}

TEST(JsonRecord, NestedRecordsListsRawAndRoundTrip) {
  Outer o;
  auto r = decode(R"({"name":"n","OPTIONS":{"mode":"open"},"counts":[1,2,3],"extra":{ "k" : [ true ] },"big":18446744073709551615,"ratio":0.25})", o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(o.options.mode, "open");
  EXPECT_EQ(o.counts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(o.extra.text, R"({"k":[true]})");
  EXPECT_EQ(o.big, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(o.ratio, 0.25);

  // display and minutes were not in the input but appear in the output, because a record writes
  // every declared key.
  std::string text = encode(o);
  EXPECT_EQ(text,
            R"({"name":"n","options":{"mode":"open","display":false,"minutes":0},"counts":[1,2,3],)"
            R"("extra":{"k":[true]},"big":18446744073709551615,"ratio":0.25})");
  Outer back;
  ASSERT_TRUE(decode(text, back));
  EXPECT_EQ(encode(back), text);

  // Decoding fails, yet fromList has already replaced counts with [1, 0], the bad item keeping its
  // initial zero. The next check therefore encodes a fresh Outer.
  EXPECT_FALSE(decode(R"({"counts":[1,"2"]})", back));
  EXPECT_EQ(encode(Outer{}),
            R"({"name":"","options":{"mode":"","display":false,"minutes":0},"counts":[],"extra":null,"big":0,"ratio":0})");
}

struct Floor {
  std::optional<std::int64_t> floor;
  HALVO_JSON_FIELDS(Floor, floor)
};

// An optional field tells a key not sent from every value it can hold, zero included.
TEST(JsonRecord, OptionalFieldsTellAbsentFromZero) {
  struct Case {
    std::string_view json;
    std::optional<std::int64_t> want;
  };
  // A null returns before the optional is touched and so looks the same as a missing key, while 0
  // is stored as a value.
  const Case cases[] = {{"{}", std::nullopt}, {R"({"floor":null})", std::nullopt}, {R"({"floor":0})", 0}, {R"({"FLOOR":20})", 20}};
  for (const auto& c : cases) {
    Floor f;
    ASSERT_TRUE(decode(c.json, f)) << c.json;
    EXPECT_EQ(f.floor, c.want) << c.json;
  }
  Floor f;
  auto bad = decode(R"({"floor":"5"})", f);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "json: field floor: expected a whole number, got a string");
  // The inner value is decoded into a temporary and moved in only on success, so a mismatch leaves
  // the optional empty.
  EXPECT_FALSE(f.floor);
  EXPECT_EQ(encode(Floor{}), R"({"floor":null})");
  EXPECT_EQ(encode(Floor{5}), R"({"floor":5})");
}

TEST(JsonRecord, EqualFoldIsAsciiOnly) {
  EXPECT_TRUE(detail::equalFold("lidClosed", "LIDCLOSED"));
  EXPECT_TRUE(detail::equalFold("", ""));
  EXPECT_FALSE(detail::equalFold("id", "ids"));
  // The accented letter is two bytes in UTF-8, so it cannot equal a one-byte key.
  EXPECT_FALSE(detail::equalFold("a", "\xc3\xa1"));
  EXPECT_FALSE(detail::equalFold("[", "{"));  // 0x5b and 0x7b differ only in the case bit
}

}  // namespace
}  // namespace halvo::json
