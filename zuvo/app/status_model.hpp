#pragma once
// StatusModel is the app's model: the worker's state read as a Status and
// offered to the views as typed properties. The first status is the reply to
// a "status" request, unless an event brings one first. Before it arrives,
// and from the end of a worker's run until the next run's first status, the
// views read the blank status and hasStatus is false.

#include "halvo/client/halvo_model.hpp"
#include "zuvo/app/status.hpp"

namespace zuvo::app {

class StatusModel : public HalvoModel {
  Q_OBJECT
  Q_PROPERTY(zuvo::app::Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)

 public:
  explicit StatusModel(HalvoWorkerSource source, HalvoClientTiming timing = {}, QObject* parent = nullptr);

  const Status& status() const { return status_; }
  bool hasStatus() const { return state().has_value(); }

 signals:
  void statusChanged();

 private:
  void read();
  Status status_;
};

}  // namespace zuvo::app
