/*
 * Tests the request table on a bare Router, then typed handlers registered on a piped worker. Both
 * kinds call route directly on the test's thread, so decoding, the handler and the encoding of its
 * result have finished when route returns. A result has two layers: the outer one tells success
 * from failure, the inner optional tells a reply's text from no reply at all.
 */
#include "halvo/core/router.hpp"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/core/testing/worker_process.hpp"

namespace halvo {
namespace {

using ::testing::StartsWith;

// Always a present result: even an empty string counts as a reply, unlike an empty optional.
HandlerResult text(std::string s) { return std::optional<std::string>(std::move(s)); }

TEST(Router, RoutesByNameAndRefusesUnknownNames) {
  Router r;
  CancelSource src;
  r.add("echo", [&](const CancelToken& tok, std::string_view payload) {
    EXPECT_EQ(tok.done(), src.token().done());  // the request's own token
    return text(std::string(payload));
  });
  // An untyped handler gets the payload as it stands; nothing parses it as JSON on the way.
  auto got = r.route(src.token(), "echo", "[1]");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "[1]");

  for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"", R"(unsupported request type: "")"},
           {"nap", R"(unsupported request type: "nap")"},
           {"Echo", R"(unsupported request type: "Echo")"},  // names are exact
           {"a\"b\\c\n", R"(unsupported request type: "a\"b\\c\n")"},
       }) {
    auto miss = r.route(src.token(), name, "");
    ASSERT_FALSE(miss) << name;
    EXPECT_EQ(miss.error().text(), want);
  }
  // The four misses above leave the count at 0, since it counts requests handed to a fallback, not
  // unknown names.
  EXPECT_EQ(r.fellBack(), 0u);
}

TEST(Router, TheFallbackTakesUnknownNamesAndIsCounted) {
  Router r;
  r.add("known", [](const CancelToken&, std::string_view) { return text("1"); });
  r.setFallback([](const CancelToken&, std::string_view payload) { return text("fallback " + std::string(payload)); });
  EXPECT_EQ(*r.route({}, "known", ""), "1");
  EXPECT_EQ(*r.route({}, "other", "x"), "fallback x");
  EXPECT_EQ(*r.route({}, "", ""), "fallback ");
  // "other" and the empty name went to the fallback; "known" has a route and adds nothing.
  EXPECT_EQ(r.fellBack(), 2u);
}

TEST(Router, NoLockIsHeldWhileAHandlerRuns) {
  Router r;
  // A handler that registers and routes itself would deadlock under the table's lock.
  r.add("outer", [&r](const CancelToken& tok, std::string_view) {
    // Registers while route is still running "outer". "outer" can run only once per Router, as a
    // second run would register "inner" again and stop the program.
    r.add("inner", [](const CancelToken&, std::string_view) { return text("inner"); });
    return r.route(tok, "inner", "");
  });
  EXPECT_EQ(*r.route({}, "outer", ""), "inner");
}

TEST(Router, RoutingAndRegistrationFromManyThreads) {
  Router r;
  // Registered before the threads start, so each lookup of "n" must succeed whatever is being
  // added meanwhile.
  r.add("n", [](const CancelToken&, std::string_view p) { return text(std::string(p)); });
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is copied because the loop goes on changing it; r and ok are shared by reference and
    // outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        if (auto got = r.route({}, "n", std::to_string(i)); got && **got == std::to_string(i)) ok++;
        // Thread and step make each name unique, from t0-0 to t3-199; a repeated name would end
        // the test program.
        r.add(fmt::format("t{}-{}", t, i), [](const CancelToken&, std::string_view) { return text("x"); });
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads × 200 requests, each answered with its own payload.
  EXPECT_EQ(ok.load(), 800);
  EXPECT_EQ(*r.route({}, "t3-199", ""), "x");
}

TEST(RouterDeathTest, ANameRegisteredTwiceStopsTheProgram) {
  // This style starts the test binary afresh for the child process instead of going on from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Router r;
        r.add("status", [](const CancelToken&, std::string_view) { return text("1"); });
        r.add("status", [](const CancelToken&, std::string_view) { return text("2"); });
      },
      ::testing::ExitedWithCode(2), "halvo: two handlers registered for status");
}

TEST(QuoteGo, QuotesAsGosPercentQ) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"", R"("")"},
      {"nap", R"("nap")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
      {"\xC2\x85", R"("\u0085")"},            // a C1 control
      {"\xC2\xA0", R"("\u00a0")"},            // no-break space
      {"\xC2\xAD", R"("\u00ad")"},            // soft hyphen, a format character
      {"\xE2\x80\x8B", R"("\u200b")"},        // zero-width space
      {"\xE2\x80\xA8", R"("\u2028")"},        // line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},        // byte-order mark
      {"\xEE\x80\x80", R"("\ue000")"},        // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},  // private use, beyond the first plane
      {"\xFF", R"("\xff")"},                  // invalid UTF-8, byte by byte
      {"a\xC3", R"("a\xc3")"},                // a truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},          // an overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(quoteGo(c.in), c.out) << ::testing::PrintToString(c.in);
}

// ---- typed handlers ----

struct Greeting {
  std::string name;
  // The defaults are visible in the replies below wherever a payload leaves a field out or gives
  // null.
  std::int64_t count = 0;
  bool loud = false;
  HALVO_JSON_FIELDS(Greeting, name, count, loud)
};
struct Answer {
  std::string text;
  HALVO_JSON_FIELDS(Answer, text)
};

TEST(Handle, DecodesThePayloadByTheJsonReadersRules) {
  testing::PipedWorker p;
  std::atomic<int> calls{0};
  // Returns the decoded record unchanged, so the reply shows what decoding made of the payload.
  handle<Greeting, Greeting>(*p.worker, "greet", [&](const CancelToken&, Greeting& g) -> Result<Greeting> {
    calls++;
    return g;
  });
  struct Case {
    std::string payload;
    std::string reply;  // empty: a failure
  };
  // An empty payload skips decoding and null or {} sets nothing, so all three give the defaults.
  // Names match in any case and unknown ones are ignored, but values are not converted: "2" and
  // 1.5 are refused for an integer, 1 for a bool.
  std::vector<Case> cases = {
      {"", R"({"name":"","count":0,"loud":false})"},
      {"null", R"({"name":"","count":0,"loud":false})"},
      {"{}", R"({"name":"","count":0,"loud":false})"},
      {R"({"name":"Ada","count":2,"loud":true})", R"({"name":"Ada","count":2,"loud":true})"},
      {R"({"NAME":"Ada","Count":2})", R"({"name":"Ada","count":2,"loud":false})"},
      {R"({"name":"Ada","other":[1,2],"x":{"y":null}})", R"({"name":"Ada","count":0,"loud":false})"},
      {R"({"name":null,"count":null})", R"({"name":"","count":0,"loud":false})"},
      {"[1]", ""},
      {"3", ""},
      {R"("Ada")", ""},
      {R"({"count":"2"})", ""},
      {R"({"count":1.5})", ""},
      {R"({"loud":1})", ""},
  };
  for (const auto& c : cases) {
    int before = calls.load();
    auto got = routerOf(*p.worker).route({}, "greet", c.payload);
    // An empty string can mark a failure because a reply in this table is never empty.
    if (c.reply.empty()) {
      ASSERT_FALSE(got) << c.payload;
      EXPECT_THAT(got.error().text(), StartsWith("cannot read a greet request: ")) << c.payload;
      EXPECT_EQ(got.error().causes().size(), 1u) << "the decoding failure is wrapped";
      EXPECT_EQ(calls.load(), before) << "fn must not run for " << c.payload;
    } else {
      ASSERT_TRUE(got) << c.payload << ": " << got.error().text();
      EXPECT_EQ(got->value_or("<none>"), c.reply) << c.payload;
      EXPECT_EQ(calls.load(), before + 1);
    }
  }
}

TEST(Handle, ResultsFailuresAndTokensReachTheRequester) {
  testing::PipedWorker p;
  handle<NoFields, void>(*p.worker, "nothing", [](const CancelToken&, NoFields&) -> Result<void> { return {}; });
  handle<NoFields, Answer>(*p.worker, "refuse", [](const CancelToken&, NoFields&) -> Result<Answer> {
    return fail(Error("The timer can be up to 24 hours."));
  });
  handle<NoFields, json::RawJson>(*p.worker, "raw", [](const CancelToken&, NoFields&) -> Result<json::RawJson> {
    return json::RawJson{R"([1,"two"])"};
  });
  handle<NoFields, bool>(*p.worker, "cancelled", [](const CancelToken& tok, NoFields&) -> Result<bool> {
    return tok.cancelled();
  });

  auto nothing = routerOf(*p.worker).route({}, "nothing", "");
  ASSERT_TRUE(nothing);
  // A void handler succeeds with no text at all, not with "null".
  EXPECT_FALSE(nothing->has_value());

  auto refused = routerOf(*p.worker).route({}, "refuse", "");
  ASSERT_FALSE(refused);
  // The handler's own failure arrives unchanged; the "cannot read a" prefix belongs to decoding
  // failures.
  EXPECT_EQ(refused.error().text(), "The timer can be up to 24 hours.");

  // Raw JSON passes through as it is; encoded as a string it would gain quotes and escapes.
  EXPECT_EQ(routerOf(*p.worker).route({}, "raw", "")->value_or(""), R"([1,"two"])");

  CancelSource src;
  // Cancelled before routing, yet the handler still runs: it has to look at its token itself.
  src.cancel();
  EXPECT_EQ(routerOf(*p.worker).route(src.token(), "cancelled", "")->value_or(""), "true");
  EXPECT_EQ(routerOf(*p.worker).route({}, "cancelled", "")->value_or(""), "false");
}

}  // namespace
}  // namespace halvo
