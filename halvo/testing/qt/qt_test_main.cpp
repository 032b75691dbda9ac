// The main of every Qt test binary: the cases run on this thread, the
// application's, as the UI code they test does. Without a display the
// offscreen platform is used, so the binary runs anywhere, CTest's test
// listing included. Each run has its own configuration, cache and data
// folders: cases run side by side as separate processes, and a worker's lock
// (kept in the cache folder, keyed by the worker's path) or an installed
// worker copy must not be shared between them, nor touch the user's own.

#include <QApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  for (const char* folder : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    qputenv(folder, (home.path() + "/" + folder).toLocal8Bit());
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
