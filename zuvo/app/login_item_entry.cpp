/*
 * Builds the text of an autostart entry and decides from such text whether it starts a given
 * program. Quoting and its undoing both go through halvo::desktop_entry, so opens() compares plain
 * paths, never quoted ones.
 */
#include "zuvo/app/login_item_entry.hpp"

#include <QStringList>

#include "halvo/base/desktop_entry.hpp"

namespace zuvo::app::autostart {

QString execValue(const QString& program) {
  return QString::fromStdString(halvo::desktop_entry::execValue({program.toStdString()}));
}

std::optional<QString> execProgram(const QString& value) {
  auto args = halvo::desktop_entry::execArguments(value.toStdString());
  if (!args) return std::nullopt;
  return QString::fromStdString(args->front());
}

QString entryText(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=zuvo\n"
             "Comment=Keeps this computer awake on request\n"
             "Exec=") +
         execValue(program) + QLatin1Char(' ') + QLatin1String(kLoginFlag) + QStringLiteral("\n");
}

// Only keys under [Desktop Entry] count, and a later Hidden or Exec overrides an earlier one. For
// example, Exec="/home/a b/zuvo" --login yields /home/a b/zuvo, which is compared exactly, as
// text.
bool opens(const QString& entry, const QString& program) {
  bool inMainGroup = false;
  bool hidden = false;
  std::optional<QString> exec;
  for (const QString& raw : entry.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (!inMainGroup || eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Hidden")) hidden = value == QLatin1String("true");
    else if (key == QLatin1String("Exec")) exec = execProgram(value);
  }
  // Without a readable Exec, exec holds nothing and equals no program, so the result is false.
  return !hidden && exec == program;
}

}  // namespace zuvo::app::autostart
