#pragma once
// One download of an update into the cache folder, checked as it arrives.
//
// Guarantees: nothing is fetched whose size the feed gives as more than
// kLargestDownload; the body is streamed to a file while it is hashed, never
// held whole in memory; a body larger than the feed says is cut off as soon as
// more than that many bytes have arrived; the result is a file whose size,
// SHA-256 digest and Ed25519 signature all match the feed, or a failure with
// the file removed. `done` is called exactly once, on the thread that started
// the download, unless the download is destroyed first.

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <functional>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_item.hpp"
#include "halvo/updates/update_key.hpp"

class QNetworkReply;

class UpdateDownload : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(halvo::Result<QString> file)>;

  // The most an update may be: no app ships more, and a feed that says more
  // would have the cache filled.
  static constexpr qint64 kLargestDownload = 256 * 1024 * 1024;

  // Starts fetching item.url with `request`'s headers into `folder`
  // (created if missing).
  UpdateDownload(QNetworkAccessManager& net, QNetworkRequest request, UpdateItem item, UpdateKey key,
                 const QString& folder, Done done, QObject* parent = nullptr);
  ~UpdateDownload() override;

  // Removes from `folder` the downloads an earlier run left unfinished (a
  // process that is killed removes nothing).
  static void removeLeftovers(const QString& folder);

 private:
  // Makes the folder if missing and opens the download's file in it.
  halvo::Result<void> openFile(const QString& folder);
  // Reports a failure from the event loop, as every other outcome is reported.
  void failLater(halvo::Error why);
  // Starts the request and follows its reply.
  void fetch(QNetworkAccessManager& net, QNetworkRequest request);
  void receive();
  void checkAnnouncedSize();
  void complete();
  halvo::Result<void> checkWhole();
  void finish(halvo::Result<QString> result);

  UpdateItem item_;
  UpdateKey key_;
  Done done_;
  QFile file_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
  qint64 received_ = 0;
  QPointer<QNetworkReply> reply_;
  bool ended_ = false;
};
