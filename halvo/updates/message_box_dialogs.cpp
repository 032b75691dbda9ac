/*
 * Builds each update message as a parentless box, shows it and returns at once. The three notices
 * need nothing back, so they only differ in icon and words. An offer also carries a callback,
 * which is kept in the box's finished signal and called when the user closes the box.
 */
#include "halvo/updates/message_box_dialogs.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox* box(QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* b = new QMessageBox(icon, title, text);
  // The box has no parent to delete it, so closing it must.
  b->setAttribute(Qt::WA_DeleteOnClose);
  // The title is the dialog's headline; not every desktop shows window titles.
  b->setText(title);
  b->setInformativeText(text);
  return b;
}

void show(QMessageBox* b) {
  b->show();
  b->raise();
  b->activateWindow();
}

}  // namespace

void MessageBoxDialogs::offerUpdate(const UpdateOffer& offer, std::function<void(Answer)> answer) {
  const QString text =
      offer.blocked.isEmpty()
          ? QStringLiteral("Version %1 is available; you have version %2. Install it now?")
                .arg(offer.item.versionText(), offer.current.toString())
          : offer.blocked;
  QMessageBox* b = box(QMessageBox::Information, QStringLiteral("A new version is available"), text);
  // Stays null for a blocked offer, which has no Install button; the handler below then answers
  // Later however the box is closed.
  QPushButton* install = nullptr;
  if (offer.blocked.isEmpty()) {
    install = b->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    b->setDefaultButton(install);
    b->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  } else {
    b->addButton(QMessageBox::Ok);
  }
  // The box is also the context object, so the handler and the callback it holds go away with it.
  // Only a click on Install answers Install; Later, Escape or closing the window all answer Later.
  QObject::connect(b, &QMessageBox::finished, b, [b, install, answer = std::move(answer)] {
    answer(install && b->clickedButton() == install ? Answer::Install : Answer::Later);
  });
  show(b);
}

void MessageBoxDialogs::showUpToDate(const QVersionNumber& current) {
  show(box(QMessageBox::Information, QStringLiteral("You are up to date"),
           QStringLiteral("Version %1 is the newest version.").arg(current.toString())));
}

void MessageBoxDialogs::showFailure(UpdateStep step, const QString& sentence) {
  show(box(QMessageBox::Warning,
           step == UpdateStep::Check ? QStringLiteral("The update could not be checked")
                                     : QStringLiteral("The update could not be installed"),
           sentence));
}

void MessageBoxDialogs::showInstalled(const UpdateItem& item) {
  show(box(QMessageBox::Information, QStringLiteral("The update is installed"),
           QStringLiteral("Version %1 is used from the next start of the app.").arg(item.versionText())));
}
