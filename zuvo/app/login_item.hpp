#pragma once
// LoginItem is the app's "Open at login" switch. On Linux it is an autostart
// entry in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config)
// that opens the installation's start path (HalvoInstallation), so that an
// entry made before an update still opens the app after it. An entry naming
// the program's own resolved path, as earlier versions wrote, counts as on
// too; turning the switch on rewrites it to the start path. `enabled` is what
// is on disk, read when the item is made, after every set() and on refresh();
// a change the system refuses leaves one sentence in `problem` until the next
// change that succeeds.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "halvo/client/installation.hpp"

namespace zuvo::app {

class LoginItem : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app gives the panel its login item.")
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
  Q_PROPERTY(bool hasProblem READ hasProblem NOTIFY problemChanged)

 public:
  // The entry opens this program's installation.
  explicit LoginItem(QObject* parent = nullptr);
  // The entry opens `installation`.
  explicit LoginItem(const HalvoInstallation& installation, QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  QString problem() const { return problem_.value_or(QString()); }
  bool hasProblem() const { return problem_.has_value(); }

  // Makes or removes the entry, then reads it back.
  Q_INVOKABLE void set(bool on);
  // Reads the entry again, so that a change made elsewhere shows.
  Q_INVOKABLE void refresh();

 signals:
  void enabledChanged();
  void problemChanged();

 private:
  bool readEnabled() const;
  void setProblem(std::optional<QString> problem);

  QString program_;    // the program file, resolved
  QString startPath_;  // what the entry opens
  bool enabled_ = false;
  std::optional<QString> problem_;
};

}  // namespace zuvo::app
