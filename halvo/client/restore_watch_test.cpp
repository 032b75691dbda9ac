#include "halvo/client/restore_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Step = HalvoRestoreWatch::Step;

// What a watch with threshold 3 does on each of a series of looks.
struct Row {
  const char* name;
  std::vector<qint64> counts;
  std::vector<Step> steps;
};

TEST(RestoreWatchTest, RestoresOnceThenGivesUpAfterAsManyRestartsAgain) {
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
  for (const Row& row : rows) {
    HalvoRestoreWatch watch(3);
    std::vector<Step> steps;
    for (qint64 n : row.counts) steps.push_back(watch.look(n));
    EXPECT_EQ(steps, row.steps) << row.name;
  }
}

}  // namespace
