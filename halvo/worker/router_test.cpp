/*
 * Tests the router directly, without a worker process: lookup by name, the fallback and its count,
 * use from inside handlers and from several threads, admitted routes, and the exit on a name
 * registered twice. Handlers are small lambdas that answer through text().
 */
#include "halvo/worker/router.hpp"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvo {
namespace {

// Wraps a string as a successful result that has text, as opposed to success with no result.
HandlerResult text(std::string s) { return std::optional<std::string>(std::move(s)); }

TEST(Router, RoutesByNameAndRefusesUnknownNames) {
  Router r;
  CancelSource src;
  r.add("echo", [&](const CancelToken& tok, std::string_view payload) {
    EXPECT_EQ(tok.done(), src.token().done());  // the request's own token
    return text(std::string(payload));
  });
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
  // A refused name is not counted; only requests that the fallback takes are.
  EXPECT_EQ(r.fellBack(), 0u);
}

TEST(Router, TheFallbackTakesUnknownNamesAndIsCounted) {
  Router r;
  r.add("known", [](const CancelToken&, std::string_view) { return text("1"); });
  r.setFallback([](const CancelToken&, std::string_view payload) { return text("fallback " + std::string(payload)); });
  EXPECT_EQ(*r.route({}, "known", ""), "1");
  EXPECT_EQ(*r.route({}, "other", "x"), "fallback x");
  EXPECT_EQ(*r.route({}, "", ""), "fallback ");
  // Two of the three requests count: "other" and the empty name. "known" has its own route.
  EXPECT_EQ(r.fellBack(), 2u);
}

TEST(Router, NoLockIsHeldWhileAHandlerRuns) {
  Router r;
  // A handler that registers and routes itself would deadlock under the table's lock.
  r.add("outer", [&r](const CancelToken& tok, std::string_view) {
    // Registering needs the exclusive lock, so route() must have given up its shared one. "outer"
    // can be routed only once here, as a second run would register "inner" again and end the
    // program.
    r.add("inner", [](const CancelToken&, std::string_view) { return text("inner"); });
    return r.route(tok, "inner", "");
  });
  EXPECT_EQ(*r.route({}, "outer", ""), "inner");
}

TEST(Router, RoutingAndRegistrationFromManyThreads) {
  Router r;
  r.add("n", [](const CancelToken&, std::string_view p) { return text(std::string(p)); });
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Four threads with 200 requests each make the 800 expected below. The names t0-0 to t3-199 are
  // all different, as a repeated one would stop the program.
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        // The first star opens the Result, the second the optional text inside it.
        if (auto got = r.route({}, "n", std::to_string(i)); got && **got == std::to_string(i)) ok++;
        r.add(fmt::format("t{}-{}", t, i), [](const CancelToken&, std::string_view) { return text("x"); });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 800);
  EXPECT_EQ(*r.route({}, "t3-199", ""), "x");
}

TEST(Router, AnAdmittedRouteIsAdmittedOnTheCallingThreadWhichWaitsForItsReply) {
  Router r;
  r.add("plain", [](const CancelToken&, std::string_view) { return text("plain"); });
  std::thread::id admittedOn;
  std::thread answering;
  CancelSource src;
  r.admit("later", [&](const CancelToken& tok, std::string_view payload, Reply reply) {
    admittedOn = std::this_thread::get_id();
    EXPECT_EQ(tok.done(), src.token().done());
    // The payload is copied into the thread because it is valid only until this handler returns.
    // The Reply is captured by copy and called after that, or at the same time.
    answering = std::thread([reply, p = std::string(payload)] { reply(text("later " + p)); });
  });
  auto got = r.route(src.token(), "later", "x");
  // Joined before the assertion, which leaves the test on failure: destroying a thread that is
  // still joinable would end the whole program.
  answering.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "later x");
  EXPECT_EQ(admittedOn, std::this_thread::get_id());
  // Only the admitted route is found here; a plain route and an unknown name both give an empty
  // function.
  EXPECT_TRUE(r.admitted("later"));
  EXPECT_FALSE(r.admitted("plain"));
  EXPECT_FALSE(r.admitted("other"));
}

TEST(RouterDeathTest, ANameRegisteredTwiceStopsTheProgram) {
  // In this style the child process runs the test program anew up to the statement, instead of
  // going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Router r;
        r.add("status", [](const CancelToken&, std::string_view) { return text("1"); });
        r.add("status", [](const CancelToken&, std::string_view) { return text("2"); });
      },
      ::testing::ExitedWithCode(2), "halvo: two handlers registered for status");
  // Admitted or not, a name has one route.
  EXPECT_EXIT(
      {
        Router r;
        r.add("turnOn", [](const CancelToken&, std::string_view) { return text("1"); });
        r.admit("turnOn", [](const CancelToken&, std::string_view, Reply) {});
      },
      ::testing::ExitedWithCode(2), "halvo: two handlers registered for turnOn");
  // The reverse order of the case above: the check looks in both tables, whichever call comes
  // second.
  EXPECT_EXIT(
      {
        Router r;
        r.admit("turnOn", [](const CancelToken&, std::string_view, Reply) {});
        r.add("turnOn", [](const CancelToken&, std::string_view) { return text("1"); });
      },
      ::testing::ExitedWithCode(2), "halvo: two handlers registered for turnOn");
}

}  // namespace
}  // namespace halvo
