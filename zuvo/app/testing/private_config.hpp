#pragma once
// Test support of the app's tests: a configuration folder of the test's own,
// in $XDG_CONFIG_HOME while it lives.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "halvo/testing/scoped_env.hpp"

namespace zuvo::app::testing {

class PrivateConfig {
 public:
  // Not made until the login item needs it.
  QString folder() const { return dir_.filePath("config"); }
  QString autostart() const { return folder() + "/autostart"; }
  QString entry() const { return autostart() + "/zuvo.desktop"; }

  void write(const QString& path, const QByteArray& text) const {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
  }

 private:
  QTemporaryDir dir_;
  halvo::testing::ScopedEnv env_{"XDG_CONFIG_HOME", folder().toLocal8Bit().toStdString()};
};

}  // namespace zuvo::app::testing
