#pragma once
// PanelWorker is what the panel needs of the worker: its latest status (none
// before the first arrives), the model's own problem, and a way to send a
// request without waiting for its reply. The app reads a StatusModel through
// ModelPanelWorker; the panel's pictures and tests hand in statuses of their
// own through testing::HeldPanelWorker. Everything it reports changes only with changed().

#include <QObject>
#include <QString>

#include <optional>
#include <variant>

#include "zuvo/app/status.hpp"

namespace zuvo::app {

using PanelRequest = std::variant<TurnOnRequest, TurnOffRequest, SetOptionsRequest, RememberRequest>;

class PanelWorker : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual std::optional<Status> status() const = 0;
  virtual std::optional<QString> problem() const = 0;
  // Starts the request with the busy indicator shown and returns at once; its
  // outcome shows up as a new status or problem.
  virtual void send(PanelRequest request) = 0;

 signals:
  void changed();
};

}  // namespace zuvo::app
