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

enum class Choice { Yes, Later };

// Shows the box with the default button `yes` and the button Later; `answer`
// hears Yes only when the box was closed with `yes`.
void ask(QMessageBox* b, const QString& yes, std::function<void(Choice)> answer) {
  QPushButton* button = b->addButton(yes, QMessageBox::AcceptRole);
  b->setDefaultButton(button);
  b->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  QObject::connect(b, &QMessageBox::finished, b, [b, button, answer = std::move(answer)] {
    answer(b->clickedButton() == button ? Choice::Yes : Choice::Later);
  });
  show(b);
}

}  // namespace

void MessageBoxDialogs::offerUpdate(const UpdateOffer& offer, std::function<void(Answer)> answer) {
  if (!offer.blocked.isEmpty()) {
    QMessageBox* b = box(QMessageBox::Information, QStringLiteral("A new version is available"), offer.blocked);
    b->addButton(QMessageBox::Ok);
    QObject::connect(b, &QMessageBox::finished, b, [answer = std::move(answer)] { answer(Answer::Later); });
    show(b);
    return;
  }
  ask(box(QMessageBox::Information, QStringLiteral("A new version is available"),
          QStringLiteral("Version %1 is available; you have version %2. Install it now?")
              .arg(offer.item.versionText(), offer.current.toString())),
      QStringLiteral("Install"), [answer = std::move(answer)](Choice c) {
        answer(c == Choice::Yes ? Answer::Install : Answer::Later);
      });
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

void MessageBoxDialogs::showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) {
  ask(box(QMessageBox::Information, QStringLiteral("The update is installed"),
          QStringLiteral("Version %1 is installed. Restart the app now to use it, or it is used from the app's next "
                         "start.")
              .arg(item.versionText())),
      QStringLiteral("Restart Now"), [answer = std::move(answer)](Choice c) {
        answer(c == Choice::Yes ? AfterInstall::RestartNow : AfterInstall::Later);
      });
}
