/*
 * Checks how handle() turns typed functions into routes. Each test registers functions on a
 * PipedWorker, then calls router().route() itself with a name and JSON text and looks at the
 * returned text or error. The first test covers reading the payload into the request type, the
 * second what the requester gets back.
 */
#include "halvo/worker/handle.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

using ::testing::StartsWith;

struct Greeting {
  std::string name;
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
  handle<Greeting, Greeting>(*p.worker, "greet", [&](const CancelToken&, Greeting& g) -> Result<Greeting> {
    calls++;
    return g;
  });
  struct Case {
    std::string payload;
    std::string reply;  // empty: a failure
  };
  // Empty text, null and {} leave the fields at their defaults, and so does a null field. Keys
  // match in any letter case and unknown keys are passed over. Numbers and flags are not
  // converted: "2" and 1.5 fail for count, 1 fails for loud.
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
    // calls runs on across the cases, so only the difference from this value tells whether fn ran
    // for this payload.
    int before = calls.load();
    auto got = p.worker->router().route({}, "greet", c.payload);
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

  auto nothing = p.worker->router().route({}, "nothing", "");
  ASSERT_TRUE(nothing);
  // Success without text: a void result is an empty optional, not the text null.
  EXPECT_FALSE(nothing->has_value());

  auto refused = p.worker->router().route({}, "refuse", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The timer can be up to 24 hours.");

  // RawJson is passed on as it stands, so the array is not quoted again as a string.
  EXPECT_EQ(p.worker->router().route({}, "raw", "")->value_or(""), R"([1,"two"])");

  CancelSource src;
  // The token is cancelled before the request is routed. route() still runs the handler, which
  // sees the cancellation and answers true; a default token reads false.
  src.cancel();
  EXPECT_EQ(p.worker->router().route(src.token(), "cancelled", "")->value_or(""), "true");
  EXPECT_EQ(p.worker->router().route({}, "cancelled", "")->value_or(""), "false");
}

}  // namespace
}  // namespace halvo
