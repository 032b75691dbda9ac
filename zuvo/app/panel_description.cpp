/*
 * Turns a status into the sentences the panel shows about it. The phase picks a text from the
 * table of the status's machine; the phases Awake, Open and Closed also say how long and, on
 * battery, at which floor that ends. Holds get lines of their own. Nothing is kept between calls,
 * so the text depends on the status passed in alone.
 */
#include "zuvo/app/panel_description.hpp"

#include <QStringList>

#include "zuvo/app/panel_texts.hpp"

namespace zuvo::app {

QString howLong(const Status& status) {
  if (!status.until.isEmpty()) return QStringLiteral("On until ") + status.until + QStringLiteral(".");
  return QStringLiteral("On since ") + status.since + QStringLiteral(".");
}

namespace {

// Sentences in one line, a space between each two.
QString joined(const QStringList& sentences) { return sentences.join(QLatin1Char(' ')); }

// How long, and on battery where the battery floor ends it before then.
QStringList howLongAndFloor(const Status& status) {
  // The floor sentence needs both battery power and a floor above 0, since 0 is the panel's
  // "Never" choice. On battery with a floor of 10, the list gains "Turns off below 10 %.";
  // otherwise it holds one sentence.
  QStringList sentences{howLong(status)};
  if (status.onBattery && status.batteryFloor > 0)
    sentences << QStringLiteral("Turns off below %1 %.").arg(status.batteryFloor);
  return sentences;
}

QString describeAwake(const Status& status, const PanelTexts& texts) {
  const char* display = status.display ? "The display stays on." : "The display turns off as usual.";
  return joined(QStringList{QString::fromUtf8(status.hasLid ? texts.awakeWithLid : texts.awakeWithoutLid),
                            QString::fromUtf8(display)} +
                howLongAndFloor(status));
}

QString describeOff(const Status& status, const PanelTexts& texts) {
  // Every mode but Closed, None included, reads the open-mode text.
  return QString::fromUtf8(status.mode == Status::Mode::Closed ? texts.offClosedMode : texts.offOpenMode);
}

}  // namespace

QString describe(const Status& status) {
  const PanelTexts& texts = panelTexts(status.machine);
  switch (status.phase) {
    case Status::Phase::NoLid:
      return QString::fromUtf8(texts.noLid);
    case Status::Phase::Awake:
      return describeAwake(status, texts);
    case Status::Phase::Starting:
      return QString::fromUtf8(texts.starting);
    case Status::Phase::Open:
      // The heat text comes last, after the time and any floor sentence.
      return joined(QStringList{QString::fromUtf8(texts.openLid)} + howLongAndFloor(status) +
                    QStringList{QString::fromUtf8(texts.heat)});
    case Status::Phase::Closed:
      return joined(QStringList{QString::fromUtf8(texts.closedLid)} + howLongAndFloor(status));
    case Status::Phase::Stopping:
      return QStringLiteral("Turning off.");
    case Status::Phase::Off:
      return describeOff(status, texts);
    case Status::Phase::None:
      // The blank status leaves the switch here and gets the sentence after it.
      break;
  }
  return QStringLiteral("Starting the worker.");
}

QStringList describeHolds(const Status& status) {
  QStringList lines;
  for (const Hold& hold : status.holds) {
    const QString what = hold.kind == QLatin1String(Hold::kCommand) ? "`" + hold.description + "`" : hold.description;
    // The description goes in with a single arg call, so a "%1" inside a command is shown as it is
    // and not filled in.
    lines << QStringLiteral("Kept awake while %1 runs.").arg(what);
  }
  return lines;
}

}  // namespace zuvo::app
