#pragma once
// A panel worker that holds whatever status and problem it is given and keeps
// the requests sent to it, in order, without sending them anywhere. It draws
// the panel's pictures, and lets a test read exactly what the panel sent.

#include <vector>

#include "zuvo/app/panel_worker.hpp"

namespace zuvo::app::testing {

class HeldPanelWorker : public PanelWorker {
  Q_OBJECT

 public:
  using PanelWorker::PanelWorker;

  std::optional<Status> status() const override { return status_; }
  std::optional<QString> problem() const override { return problem_; }
  void send(PanelRequest request) override { sent_.push_back(std::move(request)); }

  // Each announces the change.
  void hold(std::optional<Status> status, std::optional<QString> problem = std::nullopt);
  void hold(const Status& status) { hold(std::optional<Status>(status), problem_); }

  const std::vector<PanelRequest>& sent() const { return sent_; }

 private:
  std::optional<Status> status_;
  std::optional<QString> problem_;
  std::vector<PanelRequest> sent_;
};

}  // namespace zuvo::app::testing
