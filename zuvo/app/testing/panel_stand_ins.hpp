#pragma once
// Objects that take the place of the updater and the application where the
// panel is shown without them: in its pictures and its tests. Each counts
// what the panel asked of it.

#include <QObject>

namespace zuvo::app::testing {

// Offers what the panel reads of an updater.
class UpdatesStandIn : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  using QObject::QObject;

  bool canCheckForUpdates() const { return canCheck_; }
  void setCanCheckForUpdates(bool can);
  Q_INVOKABLE void checkForUpdates() { ++checks_; }
  int checks() const { return checks_; }

 signals:
  void canCheckForUpdatesChanged();

 private:
  bool canCheck_ = true;
  int checks_ = 0;
};

// Offers quit() as the application does, without ending anything.
class AppStandIn : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE void quit() { ++quits_; }
  int quits() const { return quits_; }

 private:
  int quits_ = 0;
};

}  // namespace zuvo::app::testing
