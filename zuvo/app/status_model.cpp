#include "zuvo/app/status_model.hpp"

namespace zuvo::app {

StatusModel::StatusModel(HalvoWorkerSource source, HalvoClientTiming timing, QObject* parent)
    : HalvoModel(
          std::move(source), {}, [](const QJsonValue& v) { return Status::fromJson(v).has_value(); }, timing,
          parent) {
  connect(this, &HalvoModel::stateChanged, this, &StatusModel::read);
  read();
  // The worker answers as soon as it serves; its first event comes a beat later.
  askForState(StatusRequest{});
}

void StatusModel::read() {
  // The model takes only states that read as a Status; none is the blank one.
  status_ = state() ? Status::fromJson(*state()).value_or(Status{}) : Status{};
  emit statusChanged();
}

}  // namespace zuvo::app
