// zuvo-panel-shots FOLDER: draws the panel in its main states, off screen,
// into PNG files in FOLDER (made if missing), one per state, and prints each
// file's path. The statuses are made up here; no worker runs.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <functional>
#include <optional>

#include "zuvo/app/login_item.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/panel_window.hpp"
#include "zuvo/app/testing/held_panel_worker.hpp"
#include "zuvo/app/testing/panel_stand_ins.hpp"

namespace {

using zuvo::app::Status;
using Mode = Status::Mode;
using Phase = Status::Phase;
using zuvo::app::testing::AppStandIn;
using zuvo::app::testing::HeldPanelWorker;
using zuvo::app::testing::UpdatesStandIn;

struct Shot {
  const char* file;
  std::optional<Status> status;
  std::optional<QString> modelProblem;
  // What the user did before the picture.
  std::function<void(zuvo::app::PanelPresenter&)> then;
};

std::vector<Shot> shots() {
  const Status off{.phase = Phase::Off, .mode = Mode::Open, .hasLid = true};
  // A laptop on its battery, so that the picture shows the battery floor.
  const Status awake{.on = true, .phase = Phase::Awake, .mode = Mode::Open, .display = true, .minutes = 120,
                     .until = "17:30", .hasLid = true, .since = "15:30", .battery = 64, .onBattery = true};
  const Status offClosed{.phase = Phase::Off, .mode = Mode::Closed, .hasLid = true};
  const Status closed{.on = true, .phase = Phase::Closed, .mode = Mode::Closed, .lidClosed = true, .sleepDisabled = true,
                      .hasLid = true, .ruleInstalled = true, .since = "09:05", .remember = true,
                      .lidAccess = Status::LidAccess::Granted};
  // The switch on and a command's hold beside it.
  Status held = awake;
  held.holds = {{"h1", zuvo::app::Hold::kCommand, "make -j8", false, "15:42"}};
  Status linuxAwake = awake;
  linuxAwake.machine = Status::Machine::Linux;
  linuxAwake.onBattery = false;
  linuxAwake.battery = 100;
  Status linuxOffClosed = offClosed;
  linuxOffClosed.machine = Status::Machine::Linux;
  return {
      {"panel-off.png", off, std::nullopt, nullptr},
      {"panel-awake.png", awake, std::nullopt, nullptr},
      {"panel-holds.png", held, std::nullopt, nullptr},
      {"panel-password.png", offClosed, std::nullopt, [](zuvo::app::PanelPresenter& p) { p.setSwitch(true); }},
      {"panel-closed.png", closed, std::nullopt, nullptr},
      {"panel-problem.png", std::nullopt, QStringLiteral("The worker keeps stopping. Try reinstalling."), nullptr},
      {"panel-linux-awake.png", linuxAwake, std::nullopt, nullptr},
      {"panel-linux-password.png", linuxOffClosed, std::nullopt,
       [](zuvo::app::PanelPresenter& p) { p.setSwitch(true); }},
  };
}

// The window's picture once its size follows the panel's: laying the panel out
// for the first picture can make it taller than the window it was shown in.
QImage settledPicture(zuvo::app::PanelWindow& window) {
  QImage picture = window.grabWindow();
  for (int tries = 0; tries < 10 && window.size() != window.rootObject()->size().toSize(); ++tries) {
    QCoreApplication::processEvents();
    picture = window.grabWindow();
  }
  return picture;
}

bool draw(const Shot& shot, const QDir& folder, zuvo::app::LoginItem& loginItem) {
  HeldPanelWorker worker;
  worker.hold(shot.status, shot.modelProblem);
  zuvo::app::PanelPresenter presenter(worker);
  if (shot.then) shot.then(presenter);
  UpdatesStandIn updates;
  AppStandIn app;
  zuvo::app::PanelWindow window({&presenter, &loginItem, &updates, &app});
  if (window.status() != QQuickView::Ready) {
    for (const QQmlError& e : window.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
    return false;
  }
  window.show();
  const QString path = folder.filePath(QString::fromLatin1(shot.file));
  if (!settledPicture(window).save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Pictures for high-density screens unless asked otherwise.
  if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zuvo-panel-shots FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  zuvo::app::LoginItem loginItem;
  for (const Shot& shot : shots())
    if (!draw(shot, folder, loginItem)) return 1;
  return 0;
}
