#pragma once
// The focus of a Qt app: it is in use while the application is active, and
// it comes forward by raising and activating its visible windows, widgets'
// and QML's alike.

#include "halvo/updates/app_focus.hpp"

class QtAppFocus : public AppFocus {
 public:
  bool inUse() const override;
  void bringForward() override;
};
