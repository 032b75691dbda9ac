#pragma once
// PanelUpdates is what the panel asks of an updater: whether a check can start
// now, and to start one. The app's is its HalvoUpdater (UpdaterForPanel); the
// panel's pictures and tests give it one of their own.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class HalvoUpdater;

namespace zuvo::app {

class PanelUpdates : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app gives the panel its updater.")
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  using QObject::QObject;

  virtual bool canCheckForUpdates() const = 0;
  Q_INVOKABLE virtual void checkForUpdates() = 0;

 signals:
  void canCheckForUpdatesChanged();
};

// The app's updater as the panel sees it. The updater outlives it.
class UpdaterForPanel : public PanelUpdates {
  Q_OBJECT

 public:
  explicit UpdaterForPanel(HalvoUpdater& updater, QObject* parent = nullptr);

  bool canCheckForUpdates() const override;
  void checkForUpdates() override;

 private:
  HalvoUpdater& updater_;
};

}  // namespace zuvo::app
