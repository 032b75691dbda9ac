#include "zuvo/app/updates.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "halvo/base/process.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::app {
namespace {

// The app's updater compares the feed with the version the app runs as, the
// one the worker reports for -version: both are the project's.
TEST(UpdatesTest, RunAsTheVersionTheWorkerReports) {
  zuvo::testing::SimMac mac;
  auto worker = halvo::run({.path = ZUVO_WORKER, .args = {"-version"}, .env = mac.env()}, halvo::Collect::Separate);
  ASSERT_TRUE(worker.status) << worker.err;

  auto updates = makeUpdates();
  EXPECT_EQ(QCoreApplication::applicationVersion().toStdString() + "\n", worker.out);
  EXPECT_EQ(updates->updater().currentVersion().toString().toStdString() + "\n", worker.out);
}

}  // namespace
}  // namespace zuvo::app
