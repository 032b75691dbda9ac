/*
 * Hands a model's status and problem to the panel, merges the model's two change signals into one,
 * and passes requests back.
 */
#include "zuvo/app/panel_model_worker.hpp"

namespace zuvo::app {

ModelPanelWorker::ModelPanelWorker(StatusModel& model, QObject* parent) : PanelWorker(parent), model_(model) {
  connect(&model_, &StatusModel::statusChanged, this, &PanelWorker::changed);
  connect(&model_, &HalvoModel::problemChanged, this, &PanelWorker::changed);
}

std::optional<Status> ModelPanelWorker::status() const {
  if (!model_.hasStatus()) return std::nullopt;
  return model_.status();
}

std::optional<QString> ModelPanelWorker::problem() const { return model_.problem(); }

void ModelPanelWorker::send(PanelRequest request) {
  // The visitor picks the call() for the request's actual type.
  std::visit([this](auto& r) { model_.call(std::move(r), Busy::Shown, nullptr); }, request);
}

}  // namespace zuvo::app
