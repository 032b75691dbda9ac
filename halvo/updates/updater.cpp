/*
 * Takes an update from the feed to an installed release, one session at a time. A timer or a
 * caller begins a check; the newest version in the feed is verified against the key, then offered
 * to the user or downloaded silently, unpacked beside the installed versions and swapped in at
 * once or at quit. The session state gates all this: a check begins only when no session is open,
 * and the paths through it finish in end(), which opens the gate again. An unpacked update that
 * waits for quit outlives its session in waiting_.
 */
#include "halvo/updates/updater.hpp"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QtGlobal>

#include <chrono>
#include <limits>

#include "halvo/updates/update_feed.hpp"

namespace {

// The feed is a short list; anything longer is not one.
constexpr qint64 kFeedLimit = 1024 * 1024;
// A transfer that receives nothing for this long is given up.
constexpr int kStallLimitMs = 60 * 1000;

// A failure's text as a sentence: a capital first letter and a full stop.
QString sentenceOf(const halvo::Error& e) {
  QString s = QString::fromStdString(e.text());
  // Empty text has no first letter to raise, and comes out as a lone full stop.
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  if (!s.endsWith(QLatin1Char('.'))) s += QLatin1Char('.');
  return s;
}

}  // namespace

Updater::Updater(UpdateConfig config, UpdaterDelegate* delegate, UpdateUserInterface* ui, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      delegate_(delegate),
      ui_(ui),
      settings_(config_.settingsFile, config_.automaticByDefault) {
  // Without a feed or a readable key, key_ stays empty. setSession() and schedule() both test it,
  // so no check begins, and the later steps can use key_ without testing it.
  if (!config_.feed.isEmpty()) {
    auto key = UpdateKey::fromBase64(config_.publicKey);
    if (key) {
      key_ = std::move(*key);
    } else {
      qWarning("updates: no checks: %s", key.error().text().c_str());
    }
  }
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    checkForUpdatesInBackground();
    // The timer fires once, so it is set again here even when the check was dropped because a
    // session was open; otherwise timed checks would stop.
    schedule();
  });
}

QNetworkAccessManager& Updater::net() {
  if (!net_) net_ = std::make_unique<QNetworkAccessManager>();
  return *net_;
}

Updater::~Updater() {
  if (feedReply_) {
    feedReply_->abort();
    delete feedReply_;
  }
}

// Calls after the first do nothing. started_ is set first because setSession() and schedule() test
// it. Leftovers go before setSession() first allows a check, so no download of this updater can be
// among them. The first timed check comes a full interval later.
void Updater::start() {
  if (started_) return;
  started_ = true;
  if (!config_.cacheFolder.isEmpty()) UpdateDownload::removeLeftovers(config_.cacheFolder);
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &Updater::installWaitingUpdate);
  setSession(session_);
  schedule();
}

bool Updater::automaticallyChecksForUpdates() const { return settings_.automaticChecks(); }

void Updater::setAutomaticallyChecksForUpdates(bool on) {
  settings_.setAutomaticChecks(on);
  schedule();
}

bool Updater::automaticallyDownloadsUpdates() const { return settings_.automaticDownloads(); }

void Updater::setAutomaticallyDownloadsUpdates(bool on) { settings_.setAutomaticDownloads(on); }

void Updater::setUpdateCheckInterval(double seconds) {
  interval_ = seconds;
  schedule();
}

// A call before start() or during a session is dropped, not queued.
void Updater::checkForUpdatesInBackground() {
  if (canCheck_) begin(CheckKind::Scheduled);
}

void Updater::checkForUpdates() {
  if (canCheck_) begin(CheckKind::UserInitiated);
}

QNetworkRequest Updater::request(const QUrl& url) const {
  QNetworkRequest r(url);
  for (auto it = headers_.begin(); it != headers_.end(); ++it) r.setRawHeader(it.key(), it.value());
  r.setTransferTimeout(kStallLimitMs);
  return r;
}

void Updater::begin(CheckKind kind) {
  setSession(Session::Checking);
  // Restarts the interval, so a check the user asks for also puts off the next timed one.
  schedule();
  feedReply_ = net().get(request(config_.feed));
  // Stops an oversized feed while it is arriving; the abort reaches fetched() as a reply with an
  // error.
  connect(feedReply_, &QNetworkReply::downloadProgress, this, [reply = feedReply_](qint64 received, qint64) {
    if (received > kFeedLimit) reply->abort();
  });
  connect(feedReply_, &QNetworkReply::finished, this, [this, kind] { fetched(kind); });
}

void Updater::fetched(CheckKind kind) {
  // This runs inside the reply's own finished signal, so the reply is deleted later, from the
  // event loop.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(feedReply_.data(),
                                                                  [](QNetworkReply* r) { r->deleteLater(); });
  feedReply_.clear();
  if (reply->error() != QNetworkReply::NoError) {
    failed(kind, UpdateStep::Check,
           halvo::formatError("the list of updates could not be fetched: {}", reply->errorString().toStdString()));
    return;
  }
  QByteArray body = reply->readAll();
  if (body.size() > kFeedLimit) {
    failed(kind, UpdateStep::Check, halvo::formatError("the list of updates is longer than {} bytes", kFeedLimit));
    return;
  }
  auto items = parseFeed(body, config_.feed);
  if (!items) {
    failed(kind, UpdateStep::Check, items.error());
    return;
  }
  std::optional<UpdateItem> newest = newestAfter(*items, config_.currentVersion);
  if (!newest) {
    if (kind == CheckKind::UserInitiated) ui_->showUpToDate(config_.currentVersion);
    end();
    return;
  }
  // Nothing is offered, let alone fetched, that the app's key has not signed as this version.
  if (auto signedAsIs = key_->verify(*newest); !signedAsIs) {
    failed(kind, UpdateStep::Check, signedAsIs.error());
    return;
  }
  found(kind, *newest);
}

// Only a scheduled check of an installable version can pass without asking. With 1.4.0 waiting,
// finding 1.4.0 again just ends the session; finding 1.5.0 downloads it if automatic downloads are
// on, and otherwise asks.
void Updater::found(CheckKind kind, const UpdateItem& item) {
  const bool alreadyWaiting = waiting_ && compareVersions(waiting_->item.version, item.version) == 0;
  const QString blocked = config_.installation.blockedSentence(item);
  if (kind == CheckKind::Scheduled && blocked.isEmpty() && (alreadyWaiting || automaticallyDownloadsUpdates())) {
    if (alreadyWaiting) {
      end();
    } else {
      download(kind, item, InstallWhen::AtQuit);
    }
    return;
  }
  // A scheduled check does not ask again about a version the user put off.
  if (kind == CheckKind::Scheduled && putOff_ && compareVersions(item.version, *putOff_) == 0) {
    end();
    return;
  }
  setSession(Session::Asking);
  UpdateOffer offer{item, config_.currentVersion, blocked};
  // The answer may come after the updater is gone, hence the guarded pointer. Install counts as a
  // refusal when the offer was blocked.
  ui_->showUpdateFound(offer, kind, [self = QPointer<Updater>(this), kind, item, blocked](UpdateDialogs::Answer a) {
    if (self) self->answered(kind, item, a == UpdateDialogs::Answer::Install && blocked.isEmpty());
  });
}

void Updater::answered(CheckKind kind, const UpdateItem& item, bool install) {
  if (!install) {
    // Holds one version: putting off 1.5.0 replaces 1.4.0. A check the user starts ignores it.
    putOff_ = item.version;
    end();
    return;
  }
  // A version already unpacked and waiting is swapped in without a second download.
  if (!waiting_ || compareVersions(waiting_->item.version, item.version) != 0) {
    download(kind, item, InstallWhen::Now);
    return;
  }
  if (auto installed = installWaiting(); !installed) {
    failed(kind, UpdateStep::Install, installed.error());
    return;
  }
  showInstalled(item);
  end();
}

void Updater::download(CheckKind kind, const UpdateItem& item, InstallWhen when) {
  setSession(Session::Downloading);
  download_ = std::make_unique<UpdateDownload>(
      net(), request(item.url), item, *key_, config_.cacheFolder,
      [this, kind, item, when](halvo::Result<QString> file) { downloaded(kind, item, when, std::move(file)); });
}

void Updater::downloaded(CheckKind kind, const UpdateItem& item, InstallWhen when, halvo::Result<QString> file) {
  // The download calls back from its own handlers: it goes once they have returned.
  download_.release()->deleteLater();
  if (!file) {
    failed(kind, UpdateStep::Install, file.error());
    return;
  }
  auto staged = config_.installation.stage(*file, item);
  // The archive goes whether or not unpacking worked; a success lives on in the staged folder.
  QFile::remove(*file);
  if (!staged) {
    failed(kind, UpdateStep::Install, staged.error());
    return;
  }
  if (when == InstallWhen::AtQuit) {
    waitForQuit(item, *staged);
    return;
  }
  // Forgotten before the swap, since swapIn() removes other staged releases and a waiting one must
  // not replace this version at quit.
  waiting_.reset();
  if (auto swapped = config_.installation.swapIn(*staged); !swapped) {
    failed(kind, UpdateStep::Install, swapped.error());
    return;
  }
  showInstalled(item);
  end();
}

void Updater::showInstalled(const UpdateItem& item) {
  ui_->showInstalled(item, [self = QPointer<Updater>(this)](AfterInstall after) {
    if (self && after == AfterInstall::RestartNow) Q_EMIT self->restartRequested(self->config_.installation.currentProgram());
  });
}

void Updater::waitForQuit(const UpdateItem& item, const QString& staged) {
  // Replaces the record of an earlier waiting update; its folder stays until a later swapIn()
  // clears it.
  waiting_ = Waiting{item, staged};
  end();
  if (!delegate_) return;
  delegate_->willInstallUpdateOnQuit(item, [self = QPointer<Updater>(this)] {
    if (self) self->installWaitingUpdate();
  });
}

// Reached from the delegate's handler or at quit; whichever comes second finds nothing waiting.
void Updater::installWaitingUpdate() {
  if (auto installed = installWaiting(); !installed) qWarning("updates: %s", qPrintable(sentenceOf(installed.error())));
}

halvo::Result<void> Updater::installWaiting() {
  if (!waiting_) return {};
  Waiting w = std::move(*waiting_);
  // Cleared before the swap, so a failed one is not tried again at quit.
  waiting_.reset();
  if (auto swapped = config_.installation.swapIn(w.staged); !swapped)
    return halvo::fail(halvo::wrapErrors("version {} was not installed: {}", w.item.versionText().toStdString(),
                                    swapped.error()));
  return {};
}

void Updater::failed(CheckKind kind, UpdateStep step, const halvo::Error& why) {
  if (kind == CheckKind::UserInitiated) {
    ui_->showFailure(step, sentenceOf(why));
  } else {
    qWarning("updates: %s", qPrintable(sentenceOf(why)));
  }
  end();
}

void Updater::end() { setSession(Session::None); }

void Updater::setSession(Session s) {
  session_ = s;
  // The signal goes out only when this value changes: moving from Checking to Asking or
  // Downloading emits nothing.
  const bool can = started_ && key_ && session_ == Session::None;
  if (can == canCheck_) return;
  canCheck_ = can;
  Q_EMIT canCheckForUpdatesChanged(can);
}

void Updater::schedule() {
  // Written as a negation so that a NaN interval stops the timer too, like zero or a negative one.
  if (!started_ || !key_ || !automaticallyChecksForUpdates() || !(interval_ > 0)) {
    timer_.stop();
    return;
  }
  // QTimer counts in int milliseconds: a longer interval is cut to about 24 days.
  const double ms = std::min(interval_ * 1000.0, static_cast<double>(std::numeric_limits<int>::max()));
  timer_.start(static_cast<int>(ms));
}
