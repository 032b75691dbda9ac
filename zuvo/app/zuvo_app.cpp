#include "zuvo/app/zuvo_app.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include "halvo/client/copy_channel.hpp"
#include "halvo/base/process.hpp"
#include "halvo/client/single_copy.hpp"
#include "zuvo/app/app_log.hpp"
#include "zuvo/app/command_server.hpp"
#include "zuvo/app/desktop_notifier.hpp"
#include "zuvo/app/login_item.hpp"
#include "zuvo/app/menu_bar_item.hpp"
#include "zuvo/app/panel_notifications.hpp"
#include "zuvo/app/panel_app.hpp"
#include "zuvo/app/panel_model_worker.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/panel_updates.hpp"
#include "zuvo/app/panel_window.hpp"
#include "zuvo/app/status_model.hpp"
#include "zuvo/app/tray_watch.hpp"
#include "zuvo/app/updates.hpp"

namespace zuvo::app {

ZuvoApp::ZuvoApp(QApplication& application, StartKind start) : application_(application), start_(start) {
  // Linux has no bundle identifiers: the program's own path is the key.
  HalvoSingleCopy::yieldToRunningCopy();
  connect(HalvoSingleCopy::reopenRequests(), &HalvoReopenRequests::requested, this, &ZuvoApp::showPanel);
}

ZuvoApp::~ZuvoApp() = default;

void ZuvoApp::buildScene() {
  if (halvo_) return;
  // The worker the app carries, installed into the configuration folder and
  // replaced there only by a newer version.
  halvo_ = std::make_unique<StatusModel>(
      HalvoBundledWorker{QStringLiteral("zuvo-worker"), QStringLiteral("zuvo/bin"), {}, HalvoReplace::WhenNewer});
  updates_ = makeUpdates();
  connect(updates_.get(), &HalvoUpdater::restartRequested, this, &ZuvoApp::restartInto);
  loginItem_ = std::make_unique<LoginItem>();
  // The zuvo commands reach the worker through the app, on the channel of
  // the single running copy.
  commands_ = std::make_unique<CommandServer>(*HalvoSingleCopy::channel(), *halvo_);
  connect(commands_.get(), &CommandServer::showRequested, this, &ZuvoApp::showPanel);
  // The worker stops first, whatever ends the app: Quit, a signal, the session.
  // Nothing is told once the user has quit, but the commands whose holds end.
  connect(&application_, &QCoreApplication::aboutToQuit, this, [this] {
    notifications_.reset();
    commands_->quit();
    halvo_->stop();
  });
  makeView();
}

void ZuvoApp::makeView() {
  panelWorker_ = std::make_unique<ModelPanelWorker>(*halvo_);
  presenter_ = std::make_unique<PanelPresenter>(*panelWorker_);
  panelUpdates_ = std::make_unique<UpdaterForPanel>(*updates_);
  panelApp_ = std::make_unique<ApplicationForPanel>();
  item_ = std::make_unique<MenuBarItem>();
  notifier_ = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
  notifications_ = std::make_unique<PanelNotifications>(
      *panelWorker_, *presenter_,
      [this] { return panel_ && panel_->isVisible() ? PanelShown::Open : PanelShown::Closed; }, *notifier_);
  item_->follow(*halvo_);
  connect(item_.get(), &MenuBarItem::clicked, this, &ZuvoApp::iconClicked);
  // No tray icon before the desktop's tray is there: Qt would decide without it.
  trayWatch_ = std::make_unique<TrayWatch>();
  connect(trayWatch_.get(), &TrayWatch::appeared, this, &ZuvoApp::trayAppeared);
  connect(trayWatch_.get(), &TrayWatch::missing, this, &ZuvoApp::trayMissing);
  trayWatch_->start();
}

void ZuvoApp::trayAppeared(TrayKind kind) {
  const std::string_view name = trayKindName(kind);
  if (!MenuBarItem::trayAvailable()) {
    log(fmt::format("the system tray ({}) cannot show the icon", name));
    trayMissing(TrayAbsence::NothingToWatch);
    return;
  }
  const bool hadWindow = panel_ != nullptr;
  makePanel(PanelStyle::DropDown);
  item_->show();
  log(fmt::format("system tray ({}): the panel drops down from the icon{}", name,
                  hadWindow ? ", its window is closed" : ""));
}

void ZuvoApp::trayMissing(TrayAbsence why) {
  const std::string which = why == TrayAbsence::NoneYet
                                ? fmt::format("no system tray after {} s", TrayWatch::kWait.count())
                                : std::string("no system tray");
  if (start_ != StartKind::ByUser) {
    log(fmt::format("{}: started {}, the panel stays hidden until zuvo is started again", which,
                    start_ == StartKind::AtLogin ? "at login" : "by a command"));
    return;
  }
  log(fmt::format("{}: the panel is a window of its own", which));
  showPanel();
}

void ZuvoApp::makePanel(PanelStyle style) {
  panel_ = std::make_unique<PanelWindow>(
      PanelSources{presenter_.get(), loginItem_.get(), panelUpdates_.get(), panelApp_.get()}, style);
  if (style != PanelStyle::DropDown) return;
  // A click on the icon while the panel is open takes the focus from the
  // panel, which hides it at once; that click closes the panel, as a menu's does.
  panelHiddenAt_.invalidate();
  connect(panel_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) panelHiddenAt_.start();
  });
}

void ZuvoApp::iconClicked() {
  constexpr qint64 kSameClickMs = 300;
  if (panel_->isVisible()) panel_->hide();
  else if (!panelHiddenAt_.isValid() || panelHiddenAt_.elapsed() > kSameClickMs) showPanel();
}

void ZuvoApp::showPanel() {
  if (!presenter_) return;
  if (item_->inTray()) {
    panel_->showAt(item_->panelPlacement(panel_->size()));
  } else {
    // Before a tray has come, or without one: a window of its own at the top right.
    if (!panel_) makePanel(PanelStyle::Window);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), panel_->size());
    panel_->showAt(panelPlacement(std::nullopt, std::nullopt, panel_->size(), area));
  }
  log("panel shown");
}

void ZuvoApp::restartInto(const QString& program) {
  if (program.isEmpty()) return;
  successor_ = program;
  log(fmt::format("restarting into the update: {}", program.toStdString()));
  application_.quit();
}

void ZuvoApp::startSuccessor() {
  if (successor_.isEmpty()) return;
  HalvoSingleCopy::stepAside();
  halvo::SpawnOptions start;
  start.path = successor_.toStdString();
  // As a desktop starts it, writing where this copy wrote.
  start.dir = "/";
  start.out = halvo::Stdio::Inherit;
  start.err = halvo::Stdio::Inherit;
  if (auto started = halvo::spawnDetached(start); !started)
    log(fmt::format("the update could not be started: {}", started.error().text()));
}

}  // namespace zuvo::app
