#include "zuvo/app/zuvo_app.hpp"

#include <QElapsedTimer>

#include "halvo/client/single_copy.hpp"
#include "zuvo/app/app_log.hpp"
#include "zuvo/app/desktop_notifier.hpp"
#include "zuvo/app/login_item.hpp"
#include "zuvo/app/menu_bar_item.hpp"
#include "zuvo/app/panel_notifications.hpp"
#include "zuvo/app/panel_model_worker.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/panel_window.hpp"
#include "zuvo/app/status_model.hpp"
#include "zuvo/app/updates.hpp"

namespace zuvo::app {

ZuvoApp::ZuvoApp(QApplication& application) : application_(application) {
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
  loginItem_ = std::make_unique<LoginItem>();
  // The worker stops first, whatever ends the app: Quit, a signal, the session.
  // Nothing is told once the user has quit.
  connect(&application_, &QCoreApplication::aboutToQuit, this, [this] {
    notifications_.reset();
    halvo_->stop();
  });
  makeView();
}

void ZuvoApp::makeView() {
  panelWorker_ = std::make_unique<ModelPanelWorker>(*halvo_);
  presenter_ = std::make_unique<PanelPresenter>(*panelWorker_);
  const bool tray = MenuBarItem::trayAvailable();
  panel_ = std::make_unique<PanelWindow>(PanelSources{presenter_.get(), loginItem_.get(), updates_.get(), &application_},
                                         tray ? PanelStyle::DropDown : PanelStyle::Window);
  item_ = std::make_unique<MenuBarItem>();
  iconFollowsStatus();
  notifier_ = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
  notifications_ = std::make_unique<PanelNotifications>(
      *panelWorker_, *presenter_, [this] { return panel_->isVisible() ? PanelShown::Open : PanelShown::Closed; }, *notifier_);

  if (!tray) {
    log("no system tray: the panel is a window of its own");
    showPanel();
    return;
  }
  // A click on the icon while the panel is open takes the focus from the
  // panel, which hides it at once; that click closes the panel, as a menu's does.
  auto hiddenAt = std::make_shared<QElapsedTimer>();
  connect(panel_.get(), &QWindow::visibleChanged, this, [hiddenAt](bool visible) {
    if (!visible) hiddenAt->start();
  });
  connect(item_.get(), &MenuBarItem::clicked, this, [this, hiddenAt] {
    constexpr qint64 kSameClickMs = 300;
    if (panel_->isVisible()) panel_->hide();
    else if (!hiddenAt->isValid() || hiddenAt->elapsed() > kSameClickMs) showPanel();
  });
  item_->show();
}

void ZuvoApp::iconFollowsStatus() {
  connect(halvo_.get(), &StatusModel::statusChanged, item_.get(),
          [this] { item_->setOn(halvo_->hasStatus() && halvo_->status().on); });
}

void ZuvoApp::showPanel() {
  if (!panel_) return;
  panel_->showAt(item_->panelPlacement(panel_->size()));
  log("panel shown");
}

}  // namespace zuvo::app
