#include "halvo/updates/standard_update_interface.hpp"

StandardUpdateInterface::StandardUpdateInterface(std::shared_ptr<UpdateDialogs> dialogs,
                                                 std::shared_ptr<AppFocus> focus, UpdateInterfaceDelegate* delegate)
    : dialogs_(std::move(dialogs)), focus_(std::move(focus)), delegate_(delegate) {}

void StandardUpdateInterface::showUpdateFound(const UpdateOffer& offer, CheckKind kind,
                                              std::function<void(UpdateDialogs::Answer)> answer) {
  if (kind == CheckKind::Scheduled && delegate_ && delegate_->supportsGentleScheduledUpdateReminders()) {
    // Without a focus object the app counts as being elsewhere.
    Focus focus = focus_ && focus_->inUse() ? Focus::Immediate : Focus::Elsewhere;
    if (!delegate_->shouldShowScheduledUpdate(offer.item, focus)) {
      delegate_->willShowUpdate(offer.item, Showing::No, kind);
      // No dialog will ever answer for an update left for now, so the answer is given here.
      answer(UpdateDialogs::Answer::Later);
      return;
    }
  }
  // Told before the dialog opens, so a delegate can bring the app forward first.
  if (delegate_) delegate_->willShowUpdate(offer.item, Showing::Yes, kind);
  dialogs_->offerUpdate(offer, std::move(answer));
}

void StandardUpdateInterface::showUpToDate(const QVersionNumber& current) { dialogs_->showUpToDate(current); }

void StandardUpdateInterface::showFailure(UpdateStep step, const QString& sentence) {
  dialogs_->showFailure(step, sentence);
}

void StandardUpdateInterface::showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) {
  dialogs_->showInstalled(item, std::move(answer));
}
