#pragma once
// The app as the user sees it: whether it is the application in use, and
// bringing it to the front. The updater reads and does both on the UI thread.
// The app's is QtAppFocus; tests answer for a headless app.

class AppFocus {
 public:
  virtual ~AppFocus() = default;
  // Whether the app is the active application, the one the user is using now.
  virtual bool inUse() const = 0;
  // Brings the app to the front and makes it the active application.
  virtual void bringForward() = 0;
};
