// The steps player end to end: zuvo-steps starts the real keep-awake worker on
// a simulated Mac through the wrapper, and the player, asked for through
// HALVO_TEST, plays a steps file against it and writes its result file.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "halvo/base/files.hpp"
#include "halvo/wire/json.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

// Gives the keys in the order `members` holds them. expectResult compares the list as a whole, so
// an extra key fails as surely as a missing one.
std::vector<std::string> keysOf(const halvo::json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.members) keys.push_back(key);
  return keys;
}

// The pointer leads into `object` and is good only as long as that lives; null means the key is
// not there.
const halvo::json::Value* member(const halvo::json::Value& object, std::string_view key) {
  for (const auto& [k, value] : object.members)
    if (k == key) return &value;
  return nullptr;
}

struct Entry {
  std::string step;
  std::string error;  // empty for a step that passed
};

// The log lines are pieces to search for, not whole lines: "ok (" stops at the bracket and leaves
// the rest open.
struct Case {
  const char* name;
  const char* steps;
  bool ok;
  std::vector<Entry> entries;
  std::vector<std::string> logLines;
};

// Expects the result file to hold exactly "ok", "seconds" and one entry per
// step that ran, each with "step" and "seconds", the failed one with "error".
void expectResult(const std::string& text, const Case& c) {
  auto result = halvo::json::parse(text);
  // A fatal check leaves only this function; the calling test carries on with its log and exit
  // checks.
  ASSERT_TRUE(result) << text;
  EXPECT_EQ(keysOf(*result), (std::vector<std::string>{"ok", "seconds", "steps"})) << text;
  const auto* ok = member(*result, "ok");
  const auto* seconds = member(*result, "seconds");
  const auto* steps = member(*result, "steps");
  ASSERT_TRUE(ok && seconds && steps) << text;
  EXPECT_EQ(ok->type, halvo::json::Value::Type::Bool);
  EXPECT_EQ(ok->boolean, c.ok);
  // Times differ from run to run, so only their type is checked.
  EXPECT_EQ(seconds->type, halvo::json::Value::Type::Number);
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(steps->items.size(), c.entries.size()) << text;
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const auto& entry = steps->items[i];
    const bool failed = !c.entries[i].error.empty();
    const std::vector<std::string> keys =
        failed ? std::vector<std::string>{"error", "seconds", "step"} : std::vector<std::string>{"seconds", "step"};
    EXPECT_EQ(keysOf(entry), keys) << entry.raw;
    EXPECT_EQ(member(entry, "step")->text, c.entries[i].step);
    EXPECT_EQ(member(entry, "seconds")->type, halvo::json::Value::Type::Number);
    if (failed) {
      EXPECT_EQ(member(entry, "error")->text, c.entries[i].error);
    }
  }
}

TEST(StepsPlayerEndToEndTest, PlaysAStepsFileAgainstTheWorkerOnASimulatedMac) {
  // The second case never calls turnOn, so "on" stays false and the wait runs into its timeout of
  // 1 second.
  const std::vector<Case> cases = {
      {"turned on",
       R"({"steps":[{"call":"turnOn"},{"wait":{"path":"on","is":true}}]})",
       true,
       {{"call turnOn", ""}, {"wait until on is true", ""}},
       {"halvo test: step 1/2, call turnOn: ok (", "halvo test: step 2/2, wait until on is true: ok ("}},
      {"never on",
       R"({"steps":[{"wait":{"path":"on","is":true},"timeout":1}]})",
       false,
       {{"wait until on is true", "after 1s, on is false"}},
       {"halvo test: step 1/1, wait until on is true: FAILED: after 1s, on is false"}},
      {"a send without a name",
       R"({"steps":[{"send":{}}]})",
       false,
       {{"send {}", R"(unsupported request type: "")"}},
       {R"(halvo test: step 1/1, send {}: FAILED: unsupported request type: "")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a Mac of its own, since the second relies on a worker that nobody turned on.
    // Declared before `app`, it also outlives the process that uses it.
    SimMac mac;
    const std::string stepsFile = mac.dir() + "/steps.json";
    const std::string result = mac.dir() + "/result.json";
    ASSERT_TRUE(halvo::writeFile(stepsFile, c.steps, 0644));
    WorkerProcess app(ZUVO_STEPS, {ZUVO_WORKER},
                      mac.env({"HALVO_TEST=" + stepsFile, "HALVO_TEST_RESULT=" + result, "HALVO_PROFILE=steps"}));

    // The program keeps running after it has played its steps, so the test waits for the file and
    // not for an exit.
    ASSERT_TRUE(eventually([&] { return fileExists(result); })) << fmt::format("{}", fmt::join(app.err.all(), "\n"));
    expectResult(readText(result), c);
    // The result is read as soon as its name exists, so it must be complete by then, with no
    // partial file left beside it.
    EXPECT_FALSE(fileExists(result + ".part"));
    for (const auto& line : c.logLines) {
      EXPECT_TRUE(app.err.waitForText(line)) << line << "\nin:\n" << fmt::format("{}", fmt::join(app.err.all(), "\n"));
    }

    // SIGTERM must lead to an orderly exit with code 0, and the Mac is checked for leftovers only
    // after that exit.
    app.child().kill(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0);
    mac.expectNothingLeft();
  }
}

}  // namespace
}  // namespace zuvo::testing
