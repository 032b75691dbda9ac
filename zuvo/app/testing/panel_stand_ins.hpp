#pragma once
// Objects that take the place of the updater and the application where the
// panel is shown without them: in its pictures and its tests. Each counts
// what the panel asked of it.

#include "zuvo/app/panel_app.hpp"
#include "zuvo/app/panel_updates.hpp"

namespace zuvo::app::testing {

// Offers what the panel reads of an updater.
class UpdatesStandIn : public PanelUpdates {
  Q_OBJECT

 public:
  using PanelUpdates::PanelUpdates;

  bool canCheckForUpdates() const override { return canCheck_; }
  void setCanCheckForUpdates(bool can);
  void checkForUpdates() override { ++checks_; }
  int checks() const { return checks_; }

 private:
  bool canCheck_ = true;
  int checks_ = 0;
};

// Offers quit() as the application does, without ending anything.
class AppStandIn : public PanelApp {
  Q_OBJECT

 public:
  using PanelApp::PanelApp;

  void quit() override { ++quits_; }
  int quits() const { return quits_; }

 private:
  int quits_ = 0;
};

}  // namespace zuvo::app::testing
