// The main of the HTML tests: as the main of any Qt test binary, with the
// page scheme registered before the application is made. It takes the place
// of halvo_testing_qt's main, whose object is then not linked.
//
// As root, as CI runs, Chromium's sandbox cannot start, so it is off for this
// test binary; the library never turns it off for an app's users.

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/html/halvo_html.hpp"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
  HalvoHTML::prepareApplication();
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
