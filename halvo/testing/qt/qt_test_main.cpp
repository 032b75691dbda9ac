// The main of every Qt test binary: the cases run on this thread, the
// application's, as the UI code they test does. Without a display the
// offscreen platform is used, so the binary runs anywhere, CTest's test
// listing included.

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
