/*
 * Checks with real windows that bringing the app forward activates its visible window and makes
 * the app count as in use.
 */
#include "halvo/updates/qt_app_focus.hpp"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"

namespace {

using halvo::testing::qtEventually;

TEST(QtAppFocus, BringsTheAppsWindowForwardAndIsThenInUse) {
  QtAppFocus focus;
  QWidget window;
  window.show();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(qtEventually([&] { return other.isActiveWindow(); }));
  // Once hidden, it is skipped by bringForward, which leaves window to be activated.
  other.hide();
  focus.bringForward();
  EXPECT_TRUE(qtEventually([&] { return window.isActiveWindow(); }));
  EXPECT_TRUE(qtEventually([&] { return focus.inUse(); }));
}

}  // namespace
