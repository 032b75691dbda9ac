// zuvo-app-probe app|floor: one measurement of the app in a fresh program,
// off screen, printed as one JSON line.
//
// "app" makes the app as zuvo does (its model starts zuvo-worker on whatever
// Mac the environment names) and reports the time from the program's start to
// the first status shown in the panel, then the resident memory with the panel
// open and after it closed. "floor" shows the same panel, built the same way,
// over a status held in the program, with no worker, bridge or tray icon: what
// the window and its controls cost by themselves.

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "zuvo/app/login_item.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/panel_app.hpp"
#include "zuvo/app/panel_window.hpp"
#include "zuvo/app/status_model.hpp"
#include "zuvo/app/testing/held_panel_worker.hpp"
#include "zuvo/app/testing/panel_stand_ins.hpp"
#include "zuvo/app/zuvo_app.hpp"

#include "resident.hpp"

namespace {

using bench::residentKiB;

// Lets the window draw what it holds now, then runs `then`.
void afterNextFrame(QQuickWindow* window, std::function<void()> then) {
  QObject::connect(window, &QQuickWindow::frameSwapped, window, std::move(then), Qt::SingleShotConnection);
  window->update();
}

// Reports once the panel is drawn with a status: the time to it, the memory
// with the panel open, then closed.
void measure(QApplication& app, QElapsedTimer& clock, QQuickWindow* panel, std::function<void()> done) {
  afterNextFrame(panel, [&app, &clock, panel, done = std::move(done)] {
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const long open = residentKiB();
    panel->hide();
    QTimer::singleShot(200, &app, [&app, ms, open, done] {
      std::printf("{\"firstStatusMs\":%.2f,\"openKiB\":%ld,\"closedKiB\":%ld}\n", ms, open, residentKiB());
      std::fflush(stdout);
      done();
      app.exit(0);
    });
  });
}

int floor(QApplication& app, QElapsedTimer& clock) {
  zuvo::app::testing::HeldPanelWorker worker;
  worker.hold(zuvo::app::Status{
      .phase = zuvo::app::Status::Phase::Off, .mode = zuvo::app::Status::Mode::Open, .hasLid = true});
  zuvo::app::PanelPresenter presenter(worker);
  zuvo::app::LoginItem loginItem;
  zuvo::app::testing::UpdatesStandIn updates;
  zuvo::app::ApplicationForPanel panelApp;
  zuvo::app::PanelWindow panel({&presenter, &loginItem, &updates, &panelApp});
  panel.show();
  measure(app, clock, &panel, [] {});
  return app.exec();
}

int wholeApp(QApplication& app, QElapsedTimer& clock) {
  zuvo::app::ZuvoApp zuvo(app);
  zuvo.buildScene();
  auto* model = zuvo.model();
  auto shown = [&] { measure(app, clock, zuvo.panel(), [model] { model->stop(); }); };
  if (model->hasStatus()) shown();
  else QObject::connect(model, &zuvo::app::StatusModel::statusChanged, &app, shown, Qt::SingleShotConnection);
  QTimer::singleShot(30000, &app, [&app] { app.exit(1); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (argc != 2 || (std::strcmp(argv[1], "app") != 0 && std::strcmp(argv[1], "floor") != 0)) {
    std::fprintf(stderr, "usage: zuvo-app-probe app|floor\n");
    return 2;
  }
  const bool app = std::strcmp(argv[1], "app") == 0;
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return app ? wholeApp(application, clock) : floor(application, clock);
}
