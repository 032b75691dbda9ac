#pragma once
// The panel's worker in the app: the StatusModel's status and problem, and its
// fire-and-forget call for every request.

#include "zuvo/app/panel_worker.hpp"
#include "zuvo/app/status_model.hpp"

namespace zuvo::app {

class ModelPanelWorker : public PanelWorker {
  Q_OBJECT

 public:
  explicit ModelPanelWorker(StatusModel& model, QObject* parent = nullptr);

  std::optional<Status> status() const override;
  std::optional<QString> problem() const override;
  void send(PanelRequest request) override;

 private:
  StatusModel& model_;
};

}  // namespace zuvo::app
