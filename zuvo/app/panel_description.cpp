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

QString describeAwake(const Status& status, const PanelTexts& texts) {
  const char* display = status.display ? "The display stays on." : "The display turns off as usual.";
  return joined({QString::fromUtf8(status.hasLid ? texts.awakeWithLid : texts.awakeWithoutLid),
                 QString::fromUtf8(display), howLong(status)});
}

QString describeOff(const Status& status, const PanelTexts& texts) {
  return QString::fromUtf8(status.mode == QLatin1String("closed") ? texts.offClosedMode : texts.offOpenMode);
}

}  // namespace

QString describe(const Status& status) {
  const PanelTexts& texts = panelTexts(status.machine);
  const QString& phase = status.phase;
  if (phase == QLatin1String("nolid")) return QString::fromUtf8(texts.noLid);
  if (phase == QLatin1String("awake")) return describeAwake(status, texts);
  if (phase == QLatin1String("starting")) return QString::fromUtf8(texts.starting);
  if (phase == QLatin1String("open"))
    return joined({QString::fromUtf8(texts.openLid), howLong(status), QString::fromUtf8(texts.heat)});
  if (phase == QLatin1String("closed")) return joined({QString::fromUtf8(texts.closedLid), howLong(status)});
  if (phase == QLatin1String("stopping")) return QStringLiteral("Turning off.");
  if (phase != QLatin1String("off")) return QStringLiteral("Starting the worker.");
  return describeOff(status, texts);
}

}  // namespace zuvo::app
