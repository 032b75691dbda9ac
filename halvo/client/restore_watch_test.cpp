/*
 * Drives a watch with threshold 3 through tables of looks and compares the steps it returns with
 * the expected ones. The first test varies only the restart count; the second begins with a watch
 * that has given up and varies count, run state and time. Each row gets a fresh watch, since a
 * step depends on the looks before it.
 */
#include "halvo/client/restore_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Step = HalvoRestoreWatch::Step;
using Clock = HalvoRestoreWatch::Clock;

// What a watch with threshold 3 does on each of a series of looks.
struct Row {
  const char* name;
  std::vector<qint64> counts;
  std::vector<Step> steps;
};

TEST(RestoreWatchTest, RestoresOnceThenGivesUpAfterAsManyRestartsAgain) {
  // A restore makes its count the baseline, and giving up takes 3 more: in the burst, 9 restores,
  // 11 is still below 12, and 12 gives up. In the last row 4 is below the baseline 5 but not below
  // the threshold, so it restores again.
  const Row rows[] = {
      {"below the threshold", {0, 1, 2}, {Step::Nothing, Step::Nothing, Step::Nothing}},
      {"every count", {0, 1, 2, 3, 4, 5, 6, 7},
       {Step::Nothing, Step::Nothing, Step::Nothing, Step::Restore, Step::Nothing, Step::Nothing, Step::GiveUp,
        Step::Nothing}},
      {"first seen past it", {4, 5, 6, 7}, {Step::Restore, Step::Nothing, Step::Nothing, Step::GiveUp}},
      {"a burst", {2, 9, 11, 12}, {Step::Nothing, Step::Restore, Step::Nothing, Step::GiveUp}},
      {"counting afresh below it", {3, 1, 2, 3}, {Step::Restore, Step::Nothing, Step::Nothing, Step::Restore}},
      {"counting afresh above it", {5, 4}, {Step::Restore, Step::Restore}},
  };
  // Time stands still here, so no run can become steady after giving up.
  const Clock::time_point now{};
  for (const Row& row : rows) {
    HalvoRestoreWatch watch(3);
    std::vector<Step> steps;
    for (qint64 n : row.counts) steps.push_back(watch.look(n, WorkerState::Running, now));
    EXPECT_EQ(steps, row.steps) << row.name;
  }
}

// One look after giving up: the count and run state seen, and when.
struct Look {
  qint64 restarts;
  WorkerState state;
  Clock::duration at;
  Step step;
};

struct SteadyRow {
  const char* name;
  std::vector<Look> looks;
};

// The watch has given up at 6 restarts (time 0); the rows go on from there.
TEST(RestoreWatchTest, GivenUpItStaysSoUntilOneRunHasStayedUpTheSteadyTime) {
  constexpr auto kSteady = HalvoRestoreWatch::kSteadyRun;
  constexpr auto R = WorkerState::Running;
  // In the second row the count changes at 20s, so the 30s run from there: 31s is too early, 50s
  // is steady. In the last row steady leaves the baseline at 6; the count 1 sets it to 0, so 3
  // restores and 6 gives up. The final look is the first since then and only starts the time.
  const SteadyRow rows[] = {
      {"one run, up from the first look",
       {{6, R, 1s, Step::Nothing}, {6, R, 1s + kSteady - 1ms, Step::Nothing}, {6, R, 1s + kSteady, Step::Steady},
        {6, R, 2s + kSteady, Step::Nothing}}},
      {"a run that ended between two looks starts the time again",
       {{6, R, 1s, Step::Nothing}, {7, R, 20s, Step::Nothing}, {7, R, 1s + kSteady, Step::Nothing},
        {7, R, 20s + kSteady, Step::Steady}}},
      {"the time counts from the run, not from the restart",
       {{6, WorkerState::Restarting, 1s, Step::Nothing}, {6, WorkerState::Starting, 10s, Step::Nothing},
        {6, R, 12s, Step::Nothing}, {6, R, 11s + kSteady, Step::Nothing}, {6, R, 12s + kSteady, Step::Steady}}},
      {"a stopped worker never becomes steady",
       {{6, WorkerState::Stopped, 1s, Step::Nothing}, {6, WorkerState::Stopped, 1s + 2 * kSteady, Step::Nothing}}},
      {"steady, it counts afresh and can give up again",
       {{6, R, 1s, Step::Nothing}, {6, R, 1s + kSteady, Step::Steady}, {1, R, 40s + kSteady, Step::Nothing},
        {3, R, 50s + kSteady, Step::Restore}, {6, R, 60s + kSteady, Step::GiveUp},
        {6, R, 60s + 2 * kSteady, Step::Nothing}}},
  };
  for (const SteadyRow& row : rows) {
    HalvoRestoreWatch watch(3);
    const Clock::time_point start{};
    // The restore at 3 has to come first, since without a baseline 6 would restore instead of
    // giving up.
    ASSERT_EQ(watch.look(3, WorkerState::Running, start), Step::Restore);
    ASSERT_EQ(watch.look(6, WorkerState::Running, start), Step::GiveUp);
    std::vector<Step> steps, expected;
    for (const Look& look : row.looks) {
      steps.push_back(watch.look(look.restarts, look.state, start + look.at));
      expected.push_back(look.step);
    }
    EXPECT_EQ(steps, expected) << row.name;
  }
}

}  // namespace
