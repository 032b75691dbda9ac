#pragma once
// PanelApp is what the panel asks of the application: to quit. The app's
// quits the Qt application (ApplicationForPanel); the panel's pictures and
// tests give it one of their own.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zuvo::app {

class PanelApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app gives the panel the application.")

 public:
  using QObject::QObject;

  Q_INVOKABLE virtual void quit() = 0;
};

// Quits the running Qt application, as its event loop allows.
class ApplicationForPanel : public PanelApp {
  Q_OBJECT

 public:
  using PanelApp::PanelApp;

  void quit() override;
};

}  // namespace zuvo::app
