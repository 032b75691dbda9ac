// Requests that change the state take effect one at a time, in the order they
// came, and reads never wait behind them: the real worker on a simulated Mac,
// given many requests in one write, and a controller served inside the test
// process on an in-memory machine whose holds wait until the test lets them
// go, as a hung bus call does.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;

// ---- the real worker, many requests in one write ----

// Each trial a fresh worker on the same Mac, given requests that alternate
// between turnOn and turnOff; half the trials end with a turnOn. The worker's
// state and the Mac's holds must end as the last request left them. Fifty
// trials, in five cases of ten, each case in its own time limit.
constexpr int kTrialsPerCase = 10;

class AlternatingRequestsTest : public ::testing::TestWithParam<int> {};

TEST_P(AlternatingRequestsTest, InOneWriteEndAsTheLastOne) {
  constexpr int kRequests = 200;
  SimMac mac;
  int wrong = 0;
  for (int trial = GetParam() * kTrialsPerCase; trial < (GetParam() + 1) * kTrialsPerCase; trial++) {
    bool endsOn = trial % 2 == 1;
    std::vector<std::pair<std::string, std::string>> requests;
    for (int i = 0; i < kRequests; i++) requests.emplace_back((i % 2 == 1) == endsOn ? "turnOn" : "turnOff", "");
    Worker w(mac);
    auto replies = w.callTogether(requests);
    for (const auto& r : replies) EXPECT_EQ(r.env.error, "") << r.env.id;
    Status st = w.ok("status");
    bool right = st.on == endsOn && replies.back().status.on == endsOn;
    // The last hold, if any, is the one left on the Mac.
    std::size_t holds = endsOn ? 1 : 0;
    if (right) right = eventually([&] { return mac.state().assertions.size() == holds; });
    if (!right) {
      ADD_FAILURE() << "trial " << trial << ": on=" << st.on << ", " << mac.state().assertions.size()
                    << " holds after a last " << requests.back().first;
      wrong++;
    }
    EXPECT_EQ(w.finish(), 0);
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kTrialsPerCase << " trials ended otherwise than their last request";
  mac.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Trials, AlternatingRequestsTest, ::testing::Range(0, 5));

// Holds and the switch in one write: each reply shows the state its own
// request left, in the order they came.
TEST(RequestOrderTest, HoldsAndTheSwitchInOneWriteTakeEffectInOrder) {
  auto hold = [](const char* id) {
    return fmt::format(R"({{"id":"{}","kind":"process","description":"process 1","display":false,"since":""}})", id);
  };
  auto release = [](const char* id) { return fmt::format(R"({{"id":"{}"}})", id); };
  struct Expected {
    bool on;
    std::string holds;
  };
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"hold", hold("a1")},       {"turnOn", ""},        {"release", release("a1")}, {"hold", hold("b2")},
      {"turnOff", ""},            {"hold", hold("a1")},  {"release", release("b2")},
  };
  const Expected expected[] = {{false, "a1"}, {true, "a1"}, {true, ""},    {true, "b2"},
                               {false, "b2"}, {false, "b2,a1"}, {false, "a1"}};
  SimMac mac;
  Worker w(mac);
  auto replies = w.callTogether(requests);
  ASSERT_EQ(replies.size(), std::size(expected));
  for (std::size_t i = 0; i < replies.size(); i++) {
    SCOPED_TRACE(requests[i].first + " " + requests[i].second);
    EXPECT_EQ(replies[i].env.error, "");
    std::string ids;
    for (const Hold& h : replies[i].status.holds) ids += (ids.empty() ? "" : ",") + h.id;
    EXPECT_EQ(replies[i].status.on, expected[i].on);
    EXPECT_EQ(ids, expected[i].holds);
  }
  EXPECT_TRUE(eventually([&] { return mac.state().assertions.size() == 1; }));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// Closed-lid mode chosen and turned on at once, in one write behind other
// changes: the turnOn finds the mode chosen, so closed-lid mode starts from
// off, and never by way of mode "open".
TEST(RequestOrderTest, ClosedModeChosenAndTurnedOnInOneWriteStartsClosed) {
  constexpr int kTrials = 20;
  constexpr int kBefore = 40;  // turnOn and turnOff in turn, ending off
  SimMac mac;
  mac.installRule(ruleText(currentUser()->login));
  std::vector<std::pair<std::string, std::string>> requests;
  for (int i = 0; i < kBefore; i++) requests.emplace_back(i % 2 == 0 ? "turnOn" : "turnOff", "");
  requests.emplace_back("setOptions", R"({"mode":"closed"})");
  requests.emplace_back("turnOn", "");
  int wrong = 0;
  for (int trial = 0; trial < kTrials; trial++) {
    Worker w(mac);
    auto replies = w.callTogether(requests);
    const Status& on = replies.back().status;
    bool right = on.on && on.mode == "closed" && on.phase == "starting";
    if (!right) ADD_FAILURE() << "trial " << trial << ": turnOn answered mode " << on.mode << ", phase " << on.phase;
    wrong += right ? 0 : 1;
    ASSERT_TRUE(w.waitFor([](const Status& s) { return s.on && s.mode == "closed" && s.phase == "open"; }));
    EXPECT_TRUE(w.log().waitForText("turned on, even with the lid closed"));
    EXPECT_EQ(w.log().count("changed to awake even with the lid closed"), 0u) << "trial " << trial;
    w.ok("turnOff");
    ASSERT_TRUE(w.waitForPhase("off"));
    EXPECT_EQ(w.finish(), 0);
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kTrials << " trials turned on in another mode";
  mac.expectNothingLeft();
}

// ---- served inside the test, on a machine whose holds the test holds back ----

// Generous: reached only when the controller is wrong.
constexpr auto kSettle = std::chrono::seconds(10);

class HeldBackTest : public ::testing::Test {
 protected:
  HeldBackTest() { c_.serve(); }
  ~HeldBackTest() override { power_->holdBackHolds(false); }

  void send(std::uint64_t id, std::string_view name, std::string_view payload = "") {
    std::string line = fmt::format(R"({{"id":{},"n":"{}")", id, name);
    if (!payload.empty()) line += fmt::format(R"(,"p":{})", payload);
    ASSERT_TRUE(c_.send(line + "}"));
  }
  // The reply's status; a failure fails the test.
  Status statusOf(const std::optional<halvo::Envelope>& reply) {
    Status st;
    EXPECT_TRUE(reply) << "no reply";
    if (!reply) return st;
    EXPECT_EQ(reply->error, "");
    EXPECT_TRUE(halvo::json::decode(reply->payload, st)) << reply->payload;
    return st;
  }
  // Sends turnOn and waits until its hold waits for the test.
  void turnOnHeldBack(std::uint64_t id) {
    power_->holdBackHolds(true);
    send(id, "turnOn");
    ASSERT_TRUE(halvo::testing::eventually([&] { return power_->holdsWaiting() == 1; }, kSettle));
  }
  static void expectCancelled(const std::optional<halvo::Envelope>& reply) {
    ASSERT_TRUE(reply) << "no reply while the turn before it waits";
    EXPECT_EQ(reply->error, "halvo: the request was cancelled");
    EXPECT_EQ(reply->code, "cancelled");
    EXPECT_EQ(reply->payload, "");
  }

  std::shared_ptr<FakePower> power_ = std::make_shared<FakePower>();
  TempDir dir_{TempDir::Where::Memory};
  LocalController c_{dir_.path(), power_};
};

// A hold that hangs, as logind's Inhibit call did: the status is read meanwhile,
// both when turning on and when a display change replaces the hold.
TEST_F(HeldBackTest, StatusAnswersWhileAHoldHangs) {
  turnOnHeldBack(1);
  send(2, "status");
  EXPECT_FALSE(statusOf(c_.reply(2, kSettle)).on);
  power_->holdBackHolds(false);
  EXPECT_TRUE(statusOf(c_.reply(1)).on);

  power_->holdBackHolds(true);
  send(3, "setOptions", R"({"mode":"open","display":true})");
  ASSERT_TRUE(halvo::testing::eventually([&] { return power_->holdsWaiting() == 1; }, kSettle));
  send(4, "status");
  Status meanwhile = statusOf(c_.reply(4, kSettle));
  EXPECT_TRUE(meanwhile.on);
  EXPECT_FALSE(meanwhile.display);
  power_->holdBackHolds(false);
  EXPECT_TRUE(statusOf(c_.reply(3)).display);
  EXPECT_EQ(power_->holds(), 1u);
}

// Requests queued behind a turn that waits hold no task of their own; one
// cancelled before its turn answers "cancelled" at once and changes nothing,
// and the others still take effect in the order they came.
TEST_F(HeldBackTest, AQueuedRequestCancelledBeforeItsTurnChangesNothing) {
  turnOnHeldBack(1);
  send(2, "turnOff");
  send(3, "setOptions", R"({"mode":"open","display":true,"minutes":30})");
  send(4, "status");
  EXPECT_FALSE(statusOf(c_.reply(4, kSettle)).on);
  // The turn that waits is the controller's only task.
  EXPECT_EQ(c_.tasksRunning(), 1);
  ASSERT_TRUE(c_.send(R"({"t":"cancel","id":2})"));
  expectCancelled(c_.reply(2, kSettle));

  power_->holdBackHolds(false);
  EXPECT_TRUE(statusOf(c_.reply(1)).on);
  Status last = statusOf(c_.reply(3));
  EXPECT_TRUE(last.on);
  EXPECT_TRUE(last.display);
  EXPECT_EQ(last.minutes, 30);
  EXPECT_EQ(power_->holds(), 1u);
  EXPECT_TRUE(c_.status().on);
}

// The input ends while requests wait for their turn: they are answered
// "cancelled" at once, and only the turn under way still takes effect.
TEST_F(HeldBackTest, RequestsStillQueuedWhenTheInputEndsAreAnsweredCancelled) {
  turnOnHeldBack(1);
  send(2, "turnOff");
  send(3, "setOptions", R"({"mode":"open","minutes":30})");
  c_.endInput();
  expectCancelled(c_.reply(2, kSettle));
  expectCancelled(c_.reply(3, kSettle));
  power_->holdBackHolds(false);
  EXPECT_TRUE(statusOf(c_.reply(1)).on);
  Status st = c_.status();
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.minutes, 0);
}

}  // namespace
}  // namespace zuvo
