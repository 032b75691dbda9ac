// The panel's words for each machine: the Mac's as they have always been, a
// Linux machine's the same sentences about "the computer", and none of its
// texts naming the Mac.

#include "zuvo/app/panel_texts.hpp"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <vector>

#include "halvo/client/json_value.hpp"
#include "zuvo/app/panel_description.hpp"

namespace zuvo::app {
namespace {

using Machine = Status::Machine;
using Mode = Status::Mode;
using Phase = Status::Phase;

struct Field {
  const char* name;
  const char* PanelTexts::*text;
};

// Every field of the table; the assertion keeps this list whole.
const std::vector<Field> kFields{
    {"keepAwake", &PanelTexts::keepAwake},
    {"rememberNote", &PanelTexts::rememberNote},
    {"explanationTitle", &PanelTexts::explanationTitle},
    {"explanationText", &PanelTexts::explanationText},
    {"explanationNote", &PanelTexts::explanationNote},
    {"noLid", &PanelTexts::noLid},
    {"awakeWithLid", &PanelTexts::awakeWithLid},
    {"awakeWithoutLid", &PanelTexts::awakeWithoutLid},
    {"starting", &PanelTexts::starting},
    {"openLid", &PanelTexts::openLid},
    {"heat", &PanelTexts::heat},
    {"closedLid", &PanelTexts::closedLid},
    {"offClosedMode", &PanelTexts::offClosedMode},
    {"offOpenMode", &PanelTexts::offOpenMode},
};
static_assert(sizeof(PanelTexts) == 14 * sizeof(const char*), "a field of PanelTexts is missing from kFields");

// What the Mac's wording becomes on a Linux machine, sentence for sentence.
QString onLinux(QString mac) {
  return mac.replace("this Mac", "this computer")
      .replace("This Mac", "This computer")
      .replace("the Mac", "the computer")
      .replace("The Mac", "The computer");
}

TEST(PanelTextsTest, ALinuxMachinesTextsAreTheMacsAboutTheComputer) {
  const PanelTexts& mac = panelTexts(Machine::Mac);
  const PanelTexts& linux = panelTexts(Machine::Linux);
  // Sentences of their own: what closing the lid needs differs, and not every
  // laptop is a MacBook.
  const std::vector<std::string> own{"explanationTitle", "explanationText", "explanationNote", "starting", "heat"};
  for (const Field& f : kFields) {
    const QString linuxText = QString::fromUtf8(linux.*f.text);
    EXPECT_FALSE(linuxText.isEmpty()) << f.name;
    EXPECT_FALSE(linuxText.contains("Mac")) << f.name << ": " << linuxText.toStdString();
    if (std::find(own.begin(), own.end(), f.name) == own.end()) {
      EXPECT_EQ(linuxText, onLinux(QString::fromUtf8(mac.*f.text))) << f.name;
    }
  }
  EXPECT_STREQ(linux.heat, "A laptop that is awake in a bag can get hot.");
  EXPECT_STREQ(linux.starting, "Waiting for the system to allow keeping the computer awake with its lid closed.");
  EXPECT_STREQ(linux.explanationText,
               "Your system asks for a password before zuvo may keep it awake with the lid closed.");
}

TEST(PanelTextsTest, TheMacsLabelsAreAsTheyWere) {
  const PanelTexts& mac = panelTexts(Machine::Mac);
  EXPECT_STREQ(mac.keepAwake, "Keep this Mac awake");
  EXPECT_STREQ(mac.rememberNote,
               "Leaving this and the switch on means the Mac never sleeps, since zuvo turns the switch on again at "
               "every login.");
  EXPECT_STREQ(mac.explanationTitle, "An administrator's password is needed once");
  EXPECT_STREQ(mac.explanationNote, "The rule is in /private/etc/sudoers.d, and removing its file undoes it.");
}

// Every phase a status can be in, each variant of a phase that reads
// differently.
std::vector<Status> everyPhase() {
  return {
      {.phase = Phase::NoLid},
      {.phase = Phase::Awake, .hasLid = true, .since = "09:05"},
      {.phase = Phase::Awake, .display = true, .until = "12:00"},
      {.phase = Phase::Starting, .mode = Mode::Closed},
      {.phase = Phase::Open, .until = "17:30"},
      {.phase = Phase::Closed, .since = "09:05"},
      {.phase = Phase::Stopping},
      {.phase = Phase::Off, .mode = Mode::Closed},
      {.phase = Phase::Off, .mode = Mode::Open},
      decodeJson<Status>(QByteArray(R"({"phase":"later"})")).value(),
      {},
  };
}

TEST(PanelTextsTest, EveryPhaseOnALinuxMachineIsDescribedWithoutTheMac) {
  for (Status status : everyPhase()) {
    const std::string name = compactJson(status.toJson()).toStdString();
    const QString mac = describe(status);
    status.machine = Machine::Linux;
    const QString linux = describe(status);
    EXPECT_FALSE(linux.isEmpty()) << name;
    EXPECT_FALSE(linux.contains("Mac")) << name << ": " << linux.toStdString();
    if (!mac.contains("Mac")) {
      EXPECT_EQ(linux, mac) << name << ": nothing of the machine in it";
    }
  }
}

}  // namespace
}  // namespace zuvo::app
