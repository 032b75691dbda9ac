// zuvo-desktop-entry TEMPLATE PROGRAM OUTPUT: writes the app's desktop entry
// for a desktop's menu with its Exec line running PROGRAM, an absolute path,
// quoted as the login item quotes it. The installation runs it, so that the
// menu starts the installed program whether or not its folder is on PATH.

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "zuvo/app/login_item_entry.hpp"

namespace {

std::optional<QString> readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(file.readAll());
}

// The template with each Exec line replaced by one that runs program.
QString withExec(const QString& entry, const QString& program) {
  QStringList lines = entry.split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.startsWith(QLatin1String("Exec="))) line = QStringLiteral("Exec=") + zuvo::app::autostart::execValue(program);
  return lines.join(QLatin1Char('\n'));
}

bool writeAll(const QString& path, const QString& text) {
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: zuvo-desktop-entry TEMPLATE PROGRAM OUTPUT\n", stderr);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[3]);
  const std::optional<QString> entry = readAll(QString::fromLocal8Bit(argv[1]));
  if (!entry) {
    std::fprintf(stderr, "zuvo-desktop-entry: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!writeAll(output, withExec(*entry, QString::fromLocal8Bit(argv[2])))) {
    std::fprintf(stderr, "zuvo-desktop-entry: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
