#include "zuvo/app/login_item_entry.hpp"

#include <QStringList>

namespace zuvo::app::autostart {

namespace {

const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#`=()");
const QString kEscapedInQuotes = QStringLiteral("\"`$\\");

bool needsQuotes(const QString& arg) {
  for (QChar c : arg)
    if (kReserved.contains(c)) return true;
  return arg.isEmpty();
}

// The quoting rule of an Exec argument: quoted whole, with ", `, $ and the
// backslash escaped inside the quotes.
QString quoted(const QString& arg) {
  QString out = QStringLiteral("\"");
  for (QChar c : arg) {
    if (kEscapedInQuotes.contains(c)) out += QLatin1Char('\\');
    out += c;
  }
  return out + QLatin1Char('"');
}

// The escapes of every string value of a desktop entry, applied on top of the
// Exec quoting.
QString escapedValue(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else out += c;
  }
  return out;
}

QString unescapedValue(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const QChar next = value[++i];
    if (next == QLatin1Char('s')) out += QLatin1Char(' ');
    else if (next == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (next == QLatin1Char('t')) out += QLatin1Char('\t');
    else if (next == QLatin1Char('r')) out += QLatin1Char('\r');
    else if (next == QLatin1Char('\\')) out += QLatin1Char('\\');
    else out += QLatin1Char('\\') + QString(next);
  }
  return out;
}

// The first argument of an unescaped Exec value, quotes and escapes removed.
std::optional<QString> firstArgument(const QString& exec) {
  qsizetype i = 0;
  while (i < exec.size() && exec[i] == QLatin1Char(' ')) ++i;
  if (i == exec.size()) return std::nullopt;
  QString arg;
  if (exec[i] != QLatin1Char('"')) {
    while (i < exec.size() && exec[i] != QLatin1Char(' ')) arg += exec[i++];
    return arg;
  }
  for (++i; i < exec.size(); ++i) {
    if (exec[i] == QLatin1Char('"')) return arg;
    if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) ++i;
    arg += exec[i];
  }
  return std::nullopt;  // the closing quote is missing
}

}  // namespace

QString execValue(const QString& program) {
  QString arg = program;
  arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return escapedValue(needsQuotes(arg) ? quoted(arg) : arg);
}

std::optional<QString> execProgram(const QString& value) {
  std::optional<QString> arg = firstArgument(unescapedValue(value));
  if (arg) arg->replace(QStringLiteral("%%"), QStringLiteral("%"));
  return arg;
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
  return !hidden && exec == program;
}

}  // namespace zuvo::app::autostart
