#include "zuvo/app/status_model.hpp"

namespace zuvo::app {

StatusModel::StatusModel(HalvoWorkerSource source, HalvoClientTiming timing, QObject* parent)
    : HalvoModel(
          std::move(source), {}, [](const QJsonValue& v) { return Status::fromJson(v).has_value(); }, timing,
          parent) {
  connect(this, &HalvoModel::stateChanged, this, &StatusModel::read);
  read();
}

void StatusModel::read() {
  if (!state()) return;
  // The model takes only states that read as a Status.
  status_ = Status::fromJson(*state()).value_or(Status{});
  emit statusChanged();
}

}  // namespace zuvo::app
