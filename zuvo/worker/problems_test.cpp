#include "zuvo/worker/problems.hpp"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(ProblemsTest, HelperProblem) {
  halvo::Error exit1("exit status 1");
  halvo::Error killed("signal: killed");
  struct Case {
    std::optional<halvo::Error> err;
    const char* stderrText;
    const char* want;
  } cases[] = {
      {exit1, "could not disable sleep: sudo: a password is required (exit status 1)\n",
       "Sleep could not be disabled. could not disable sleep: sudo: a password is required (exit status 1)."},
      {exit1, "warming up\ncould not disable sleep: no\nlast words.\n",
       "Sleep could not be disabled. last words."},
      // The text decides even when the exit was clean.
      {std::nullopt, "could not disable sleep: odd", "Sleep could not be disabled. could not disable sleep: odd."},
      {exit1, "could not enable sleep again: sudo: no rule (exit status 1)\n",
       "It stopped. could not enable sleep again: sudo: no rule (exit status 1)."},
      {killed, "", "It stopped: signal: killed."},
      {killed, "  \n ", "It stopped: signal: killed."},
      {exit1, "", "It stopped: exit status 1."},
      {std::nullopt, "", "It stopped by itself."},
      {std::nullopt, "something it said", "It stopped by itself."},
  };
  // The helper's sentences do not name the machine: both tables read alike.
  for (Machine machine : {Machine::Mac, Machine::Linux}) {
    for (const auto& c : cases)
      EXPECT_EQ(helperProblem(workerTexts(machine), c.err, c.stderrText), c.want) << c.stderrText;
  }
}

// The sleep at the end that the turn-off promised, refused: told apart by
// the helper's last line, in its machine's words, and read as the machine's
// sentence with the line's cause.
TEST(ProblemsTest, HelperEndTellsARefusedSleep) {
  halvo::Error exit1("exit status 1");
  struct Case {
    Machine machine;
    std::optional<halvo::Error> err;
    const char* stderrText;
    SleepAtEnd sleep;
    const char* want;
  } cases[] = {
      {Machine::Mac, exit1, "could not put the Mac to sleep: pmset: the system refused to sleep (exit status 1)\n",
       SleepAtEnd::Refused, "The Mac could not be put to sleep. pmset: the system refused to sleep (exit status 1)."},
      {Machine::Linux, exit1, "could not put the machine to sleep: Access denied\n", SleepAtEnd::Refused,
       "The computer could not be put to sleep. Access denied."},
      // Another machine's words, an earlier line, or a clean exit: no refusal.
      {Machine::Linux, exit1, "could not put the Mac to sleep: no\n", SleepAtEnd::NotRefused,
       "It stopped. could not put the Mac to sleep: no."},
      {Machine::Mac, exit1, "could not put the Mac to sleep: no\nlast words\n", SleepAtEnd::NotRefused,
       "It stopped. last words."},
      {Machine::Mac, std::nullopt, "could not put the Mac to sleep: no\n", SleepAtEnd::NotRefused,
       "It stopped by itself."},
      {Machine::Mac, exit1, "could not enable sleep again: sudo: no rule (exit status 1)\n", SleepAtEnd::NotRefused,
       "It stopped. could not enable sleep again: sudo: no rule (exit status 1)."},
  };
  for (const auto& c : cases) {
    HelperEnd end = helperEnd(c.machine, c.err, c.stderrText);
    EXPECT_EQ(end.sleep, c.sleep) << c.stderrText;
    EXPECT_EQ(end.problem, c.want) << c.stderrText;
    EXPECT_EQ(end.error.has_value(), c.err.has_value());
  }
}

}  // namespace
}  // namespace zuvo
