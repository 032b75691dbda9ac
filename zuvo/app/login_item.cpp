/*
 * Switches the app's start at login on and off by writing or deleting one file, and judges the
 * state by parsing that file, not by remembering the last request. set() runs install() or
 * remove(), records the outcome with setProblem() and ends in refresh(), the one place after
 * construction that changes enabled_. Both signals fire only when the value they announce really
 * differs.
 */
#include "zuvo/app/login_item.hpp"

#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>

#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/platform.hpp"
#include "zuvo/app/login_item_entry.hpp"
#include "zuvo/app/panel_platform.hpp"

namespace zuvo::app {

namespace {

halvo::Result<std::string> autostartFolder() {
  auto config = halvo::platform::userConfigDir();
  if (!config) return halvo::fail(config.error());
  return *config + "/autostart";
}

halvo::Result<std::string> entryPath() {
  auto folder = autostartFolder();
  if (!folder) return folder;
  return *folder + "/" + autostart::kEntryName;
}

halvo::Result<void> install(const QString& program) {
  auto folder = autostartFolder();
  if (!folder) return halvo::fail(folder.error());
  if (auto made = halvo::makeFolders(*folder, 0755); !made) return made;
  const QByteArray text = autostart::entryText(program).toUtf8();
  return halvo::writeFile(*folder + "/" + autostart::kEntryName, std::string_view(text.constData(), text.size()),
                          0644, halvo::FileWrite::Replace);
}

halvo::Result<void> remove() {
  auto path = entryPath();
  if (!path) return halvo::fail(path.error());
  // An entry that is not there, or whose folder is not, opens nothing already.
  auto removed = halvo::removeFile(*path);
  if (!removed && removed.error().errnoValue() != ENOENT && removed.error().errnoValue() != ENOTDIR) return removed;
  return {};
}

}  // namespace

LoginItem::LoginItem(QObject* parent)
    : LoginItem(HalvoInstallation::ofProgram(QCoreApplication::applicationFilePath()), parent) {}

// readEnabled() compares against program_ and startPath_, so both must stay declared before
// enabled_ in the class.
LoginItem::LoginItem(const HalvoInstallation& installation, QObject* parent)
    : QObject(parent),
      program_(installation.program()),
      startPath_(installation.startPath()),
      enabled_(readEnabled()) {}

void LoginItem::set(bool on) {
  const halvo::Result<void> done = on ? install(startPath_) : remove();
  if (done) setProblem(std::nullopt);
  else setProblem(platformName() + QStringLiteral(" did not allow this. ") +
                  QString::fromStdString(done.error().text()));
  // Runs after a failure too, so enabled_ follows the disk and not the request. The problem is
  // already settled by then, so a listener to enabledChanged sees the matching text.
  refresh();
}

void LoginItem::refresh() {
  const bool enabled = readEnabled();
  if (enabled == enabled_) return;
  enabled_ = enabled;
  emit enabledChanged();
}

// A missing or unreadable entry counts as off and raises no problem. A file of the right name that
// runs some other program is off as well.
bool LoginItem::readEnabled() const {
  auto path = entryPath();
  if (!path) return false;
  auto text = halvo::readFile(*path);
  if (!text) return false;
  const QString entry = QString::fromStdString(*text);
  return autostart::opens(entry, startPath_) || autostart::opens(entry, program_);
}

void LoginItem::setProblem(std::optional<QString> problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  emit problemChanged();
}

}  // namespace zuvo::app
