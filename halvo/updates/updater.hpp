#pragma once
// The updater: checks the feed, downloads and verifies a newer version, and
// installs it, at once when the user asks for it, otherwise when the app quits
// unless its delegate installs it earlier.
//
// Guarantees: at most one check or download is under way at a time; no check
// starts before start(), nor ever without a feed and a valid key; only a
// version strictly later than the running one is offered, and only when the
// app's key signed it as that version; a download is installed only after its
// size, digest and signature matched; installing swaps the installation in
// one step. Everything runs on the UI thread.

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_config.hpp"
#include "halvo/updates/update_download.hpp"
#include "halvo/updates/update_key.hpp"
#include "halvo/updates/update_settings.hpp"
#include "halvo/updates/update_user_interface.hpp"
#include "halvo/updates/updater_delegates.hpp"

class QNetworkReply;

using HttpHeaders = QMap<QByteArray, QByteArray>;

class Updater : public QObject {
  Q_OBJECT
 public:
  // The interval between scheduled checks until one is set: a day.
  static constexpr double kDefaultCheckInterval = 86400;

  Updater(UpdateConfig config, UpdaterDelegate* delegate, UpdateUserInterface* ui, QObject* parent = nullptr);
  ~Updater() override;

  // Starts the updater: from now on checks can start, scheduled ones too.
  // Downloads an earlier run left unfinished are removed first.
  void start();
  bool started() const { return started_; }

  // The version running now; only later ones are offered.
  const QVersionNumber& currentVersion() const { return config_.currentVersion; }

  // Whether a user-initiated check can start now.
  bool canCheckForUpdates() const { return canCheck_; }
  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool on);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool on);
  // Seconds between scheduled checks.
  double updateCheckInterval() const { return interval_; }
  void setUpdateCheckInterval(double seconds);
  // Whether a check, a question to the user or a download is under way.
  bool sessionInProgress() const { return session_ != Session::None; }

  // A check that tells the user only of a newer version (or, with automatic
  // downloads, nothing: the update is fetched and waits to be installed).
  void checkForUpdatesInBackground();
  // A check whose every outcome is shown.
  void checkForUpdates();

  // Headers sent with every request, the feed's and the downloads'.
  void setHttpHeaders(HttpHeaders headers) { headers_ = std::move(headers); }

  // Installs the update that waits for the app to quit, if any. The app's
  // quit calls it; the delegate's installNow does the same earlier.
  void installWaitingUpdate();

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool can);
  // The user chose to restart into the update they installed: the app ends
  // and starts `program`, the installation's program through `current`.
  void restartRequested(const QString& program);

 private:
  enum class Session { None, Checking, Asking, Downloading };
  enum class InstallWhen { Now, AtQuit };
  struct Waiting {
    UpdateItem item;
    QString staged;
  };

  void begin(CheckKind kind);
  void fetched(CheckKind kind);
  void found(CheckKind kind, const UpdateItem& item);
  void answered(CheckKind kind, const UpdateItem& item, bool install);
  void download(CheckKind kind, const UpdateItem& item, InstallWhen when);
  void downloaded(CheckKind kind, const UpdateItem& item, InstallWhen when, halvo::Result<QString> file);
  void waitForQuit(const UpdateItem& item, const QString& staged);
  void showInstalled(const UpdateItem& item);
  halvo::Result<void> installWaiting();
  void failed(CheckKind kind, UpdateStep step, const halvo::Error& why);
  void end();
  void setSession(Session s);
  void schedule();
  QNetworkRequest request(const QUrl& url) const;

  UpdateConfig config_;
  UpdaterDelegate* delegate_;
  UpdateUserInterface* ui_;
  std::optional<UpdateKey> key_;
  UpdateSettings settings_;
  // Made for the first check: the network stack stays down until one starts.
  QNetworkAccessManager& net();
  std::unique_ptr<QNetworkAccessManager> net_;
  QTimer timer_;
  HttpHeaders headers_;
  double interval_ = kDefaultCheckInterval;
  bool started_ = false;
  bool canCheck_ = false;
  Session session_ = Session::None;
  QPointer<QNetworkReply> feedReply_;
  std::unique_ptr<UpdateDownload> download_;
  std::optional<Waiting> waiting_;
  std::optional<QVersionNumber> putOff_;  // the version the user last answered Later to
};
