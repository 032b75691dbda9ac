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

}  // namespace
}  // namespace zuvo
