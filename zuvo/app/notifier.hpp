#pragma once
// Notifier tells the user something outside the panel: a Notice, a short
// summary and the panel's own sentence. Showing one never fails the caller;
// a notifier that cannot reach the user says so in the app's log and goes on.

#include <QString>

namespace zuvo::app {

struct Notice {
  QString summary;
  QString body;
  bool operator==(const Notice&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notice in place of the one shown before, if the user still sees it.
  virtual void show(const Notice& notice) = 0;
};

}  // namespace zuvo::app
