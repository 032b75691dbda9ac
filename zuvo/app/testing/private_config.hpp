#pragma once
// Test support of the app's tests: a configuration folder of the test's own,
// in $XDG_CONFIG_HOME while it lives.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

namespace zuvo::app::testing {

class PrivateConfig {
 public:
  PrivateConfig() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", folder().toLocal8Bit().constData(), 1);
  }
  ~PrivateConfig() {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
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
  std::optional<std::string> saved_;
};

}  // namespace zuvo::app::testing
