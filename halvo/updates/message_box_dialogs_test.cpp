#include "halvo/updates/message_box_dialogs.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::qtEventually;

// The one message box on screen, once it is there.
QMessageBox* shownBox() {
  // Stays null if no box appears in time, so callers assert on the result before using it.
  QMessageBox* found = nullptr;
  qtEventually([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* b = qobject_cast<QMessageBox*>(w);
      if (b && b->isVisible()) found = b;
    }
    return found != nullptr;
  });
  return found;
}

QPushButton* button(QMessageBox* box, const QString& text) {
  // A style may put a mnemonic mark in a label ("&Install"), so marks are removed before
  // comparing. text() returns a copy, and the button keeps its own label.
  for (QAbstractButton* b : box->buttons())
    if (b->text().remove(QLatin1Char('&')) == text) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// A closed box may still be listed until its deletion is carried out, so only visible ones count
// as open.
bool allClosed() {
  return qtEventually([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return false;
    return true;
  });
}

// With no argument the offer can be installed; a sentence makes it a blocked one, whose text
// replaces the question.
UpdateOffer offer(QString blocked = {}) {
  return UpdateOffer{UpdateItem{QVersionNumber(1, 2, 0)}, QVersionNumber(1, 0, 0), std::move(blocked)};
}

// Shows a box, presses `pressed` once it is there and gives what the box
// answered; its headline and text go to `title` and `text`.
template <typename Answer>
std::optional<Answer> pressIn(const std::function<void(std::function<void(Answer)>)>& show, const char* pressed,
                              QString& title, QString& text) {
  std::optional<Answer> answer;
  show([&](Answer a) { answer = a; });
  QMessageBox* box = shownBox();
  if (!box) return std::nullopt;
  title = box->text();
  text = box->informativeText();
  EXPECT_FALSE(answer) << "answered before a button was pressed";
  QPushButton* b = button(box, QString::fromLatin1(pressed));
  EXPECT_TRUE(b) << pressed;
  if (!b) return std::nullopt;
  EXPECT_EQ(box->defaultButton() == b, std::string_view(pressed) != "Later") << pressed;
  b->click();
  EXPECT_TRUE(qtEventually([&] { return answer.has_value(); }));
  EXPECT_TRUE(allClosed());
  return answer;
}

TEST(MessageBoxDialogs, AnOfferIsAnsweredWithTheButtonPressed) {
  MessageBoxDialogs dialogs;
  for (auto [pressed, want] : {std::pair{"Install", UpdateDialogs::Answer::Install},
                               std::pair{"Later", UpdateDialogs::Answer::Later}}) {
    QString title, text;
    auto answer = pressIn<UpdateDialogs::Answer>(
        [&](auto reply) { dialogs.offerUpdate(offer(), std::move(reply)); }, pressed, title, text);
    EXPECT_EQ(title, QStringLiteral("A new version is available"));
    EXPECT_EQ(text, QStringLiteral("Version 1.2.0 is available; you have version 1.0.0. Install it now?"));
    EXPECT_EQ(answer, want);
  }
}

TEST(MessageBoxDialogs, AnInstalledUpdateIsRestartedIntoOrLeftForTheNextStart) {
  MessageBoxDialogs dialogs;
  for (auto [pressed, want] : {std::pair{"Restart Now", AfterInstall::RestartNow},
                               std::pair{"Later", AfterInstall::Later}}) {
    QString title, text;
    auto answer = pressIn<AfterInstall>(
        [&](auto reply) { dialogs.showInstalled(UpdateItem{QVersionNumber(1, 2, 0)}, std::move(reply)); }, pressed,
        title, text);
    EXPECT_EQ(title, QStringLiteral("The update is installed"));
    EXPECT_EQ(text, QStringLiteral("Version 1.2.0 is installed. Restart the app now to use it, or it is used from the "
                                   "app's next start."));
    EXPECT_EQ(answer, want);
  }
}

TEST(MessageBoxDialogs, SayWhatHappened) {
  MessageBoxDialogs dialogs;
  std::optional<UpdateDialogs::Answer> answer;
  struct Case {
    std::function<void()> show;
    QString title;
    QString text;
  };
  const Case cases[] = {
      {[&] { dialogs.showUpToDate(QVersionNumber(1, 0, 0)); }, QStringLiteral("You are up to date"),
       QStringLiteral("Version 1.0.0 is the newest version.")},
      {[&] { dialogs.showFailure(UpdateStep::Check, QStringLiteral("The list of updates is not JSON.")); },
       QStringLiteral("The update could not be checked"), QStringLiteral("The list of updates is not JSON.")},
      {[&] { dialogs.showFailure(UpdateStep::Install, QStringLiteral("The download is larger.")); },
       QStringLiteral("The update could not be installed"), QStringLiteral("The download is larger.")},
      {[&] { dialogs.offerUpdate(offer(QStringLiteral("Update it elsewhere.")), [&](auto a) { answer = a; }); },
       QStringLiteral("A new version is available"), QStringLiteral("Update it elsewhere.")},
  };
  for (const Case& c : cases) {
    c.show();
    QMessageBox* box = shownBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), c.title);
    EXPECT_EQ(box->informativeText(), c.text);
    EXPECT_FALSE(button(box, QStringLiteral("Install")));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->close();
    }
    ASSERT_TRUE(allClosed());
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, UpdateDialogs::Answer::Later);  // a blocked offer can only be closed
}

}  // namespace
