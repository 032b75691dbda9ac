// zuvo [--login | --background]: the keep-awake app. It runs as an icon in the
// desktop's system tray until the user quits it from its panel, or it gets
// SIGTERM or SIGINT. The autostart entry passes --login, and a command that
// starts the app passes --background: such a start opens no window by itself.
// zuvo --version prints the version and needs no display, so that an
// installation can ask a release which version it is.
//
// zuvo COMMAND ... (on, off, status, run, wait, --help) is a command, which
// asks the running app over its channel: it needs no display and makes no Qt
// application.

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "zuvo/app/cli/app_connection.hpp"
#include "zuvo/app/cli/command_line.hpp"
#include "zuvo/app/cli/commands.hpp"
#include "zuvo/app/login_item_entry.hpp"
#include "zuvo/app/quit_on_signals.hpp"
#include "zuvo/app/zuvo_app.hpp"
#include "zuvo/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zuvo %s\n", zuvo::kVersion);
    return 0;
  }
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (zuvo::cli::isCommandLine(args)) return zuvo::cli::runCommandLine(args);
  // Qt ends a program it cannot connect to a display with an abort; say why
  // before that happens, and what to do instead.
  if (zuvo::cli::displayMissing()) {
    std::fputs(
        "zuvo needs a graphical display and this session has none (DISPLAY and WAYLAND_DISPLAY are unset): run it "
        "under a virtual display with `xvfb-run -a zuvo`.\n",
        stderr);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zuvo"));
  QApplication::setDesktopFileName(QStringLiteral("zuvo"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zuvo/icons/zuvo.svg")));
  // The app lives in the tray: closing its panel's window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QCoreApplication::arguments();
  const zuvo::app::StartKind start =
      arguments.contains(QLatin1String(zuvo::app::autostart::kLoginFlag)) ? zuvo::app::StartKind::AtLogin
      : arguments.contains(QLatin1String(zuvo::cli::kBackgroundFlag.data(), zuvo::cli::kBackgroundFlag.size()))
          ? zuvo::app::StartKind::ByCommand
          : zuvo::app::StartKind::ByUser;
  zuvo::app::ZuvoApp app(application, start);
  auto quitOnSignals = zuvo::app::QuitOnSignals::install();
  if (!quitOnSignals) std::fprintf(stderr, "zuvo: %s\n", quitOnSignals.error().text().c_str());
  app.buildScene();
  const int status = application.exec();
  app.startSuccessor();
  return status;
}
