/*
 * Streams one update from the network into a file and delivers it only when size, digest and
 * signature agree with its item. The constructor refuses an oversized item or an unusable folder
 * before any request; otherwise the reply's signals drive the work, with receive hashing and
 * writing chunks and complete judging the whole. Each result reaches the caller through finish,
 * where ended_ makes the first one count and turns later signals into no-ops.
 */
#include "halvo/updates/update_download.hpp"

#include <QDir>
#include <QNetworkReply>

namespace {

// What the reply buffers before we take it: the most a download holds in memory.
constexpr qint64 kReadBuffer = 64 * 1024;

// A download's file: update-<version>.download in the cache folder.
const QString kFilePrefix = QStringLiteral("update-");
const QString kFileSuffix = QStringLiteral(".download");

}  // namespace

UpdateDownload::UpdateDownload(QNetworkAccessManager& net, QNetworkRequest request, UpdateItem item, UpdateKey key,
                               const QString& folder, Done done, QObject* parent)
    : QObject(parent), item_(std::move(item)), key_(std::move(key)), done_(std::move(done)) {
  // The limit itself is allowed: 268435456 bytes are fetched, 268435457 are refused before a file
  // or a request exists.
  if (item_.size > kLargestDownload) {
    failLater(halvo::formatError("the download would be {} bytes, more than the {} bytes an update may be", item_.size,
                            kLargestDownload));
    return;
  }
  if (auto opened = openFile(folder); !opened) {
    failLater(opened.error());
    return;
  }
  fetch(net, std::move(request));
}

halvo::Result<void> UpdateDownload::openFile(const QString& folder) {
  if (!QDir().mkpath(folder)) return halvo::fail(halvo::formatError("cannot make the folder {}", folder.toStdString()));
  file_.setFileName(QDir(folder).filePath(kFilePrefix + item_.versionText() + kFileSuffix));
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return halvo::fail(
        halvo::formatError("cannot write {}: {}", file_.fileName().toStdString(), file_.errorString().toStdString()));
  return {};
}

// Goes by file name alone, so it would also delete the file of a download still running in this
// folder; call it when there is none.
void UpdateDownload::removeLeftovers(const QString& folder) {
  const QDir dir(folder);
  const QStringList names = dir.entryList({kFilePrefix + u'*' + kFileSuffix}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) QFile::remove(dir.filePath(name));
}

// Queued so that the callback does not run inside the constructor, before the caller has the new
// object; with this as the context, the call is dropped if the download is destroyed first.
void UpdateDownload::failLater(halvo::Error why) {
  QMetaObject::invokeMethod(this, [this, why] { finish(halvo::fail(why)); }, Qt::QueuedConnection);
}

void UpdateDownload::fetch(QNetworkAccessManager& net, QNetworkRequest request) {
  request.setUrl(item_.url);
  reply_ = net.get(request);
  reply_->setReadBufferSize(kReadBuffer);
  connect(reply_, &QNetworkReply::metaDataChanged, this, &UpdateDownload::checkAnnouncedSize);
  connect(reply_, &QNetworkReply::readyRead, this, &UpdateDownload::receive);
  connect(reply_, &QNetworkReply::finished, this, &UpdateDownload::complete);
}

UpdateDownload::~UpdateDownload() {
  // Set before abort, which emits finished at once: complete then returns instead of reporting on
  // a download that is going away.
  ended_ = true;
  if (reply_) {
    reply_->abort();
    reply_->deleteLater();
  }
  // An open file is an unfinished one: checkWhole closes it before a success, so a delivered file
  // stays.
  if (file_.isOpen()) file_.remove();
}

void UpdateDownload::checkAnnouncedSize() {
  if (ended_ || !reply_) return;
  QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  // Only an excess is refused here; a missing or too small length is left to the byte count in
  // checkWhole.
  if (length.isValid() && length.toLongLong() > item_.size)
    finish(halvo::fail(halvo::formatError("the download is larger than the list of updates says ({} bytes, not {})",
                                     length.toLongLong(), item_.size)));
}

void UpdateDownload::receive() {
  while (!ended_ && reply_ && reply_->bytesAvailable() > 0) {
    QByteArray chunk = reply_->read(kReadBuffer);
    received_ += chunk.size();
    // Counted before the write, so the excess never reaches the file: with a size of 100000, a
    // first chunk of 65536 is stored, and a second one makes 131072 and ends the download.
    if (received_ > item_.size) {
      finish(halvo::fail(halvo::formatError("the download is larger than the list of updates says (more than {} bytes)",
                                       item_.size)));
      return;
    }
    hash_.addData(chunk);
    if (file_.write(chunk) != chunk.size()) {
      finish(halvo::fail(
          halvo::formatError("cannot write {}: {}", file_.fileName().toStdString(), file_.errorString().toStdString())));
      return;
    }
  }
}

void UpdateDownload::complete() {
  if (ended_ || !reply_) return;
  // Takes what the reply still buffers before judging it; this can itself finish the download,
  // hence the second look at ended_.
  receive();
  if (ended_) return;
  if (reply_->error() != QNetworkReply::NoError) {
    finish(halvo::fail(halvo::formatError("the download failed: {}", reply_->errorString().toStdString())));
    return;
  }
  if (auto ok = checkWhole(); !ok) {
    finish(halvo::fail(ok.error()));
    return;
  }
  finish(file_.fileName());
}

halvo::Result<void> UpdateDownload::checkWhole() {
  if (received_ != item_.size)
    return halvo::fail(
        halvo::formatError("the download is {} bytes, not the {} the list of updates gives", received_, item_.size));
  if (hash_.result() != item_.sha256)
    return halvo::fail(halvo::Error("the download's SHA-256 digest does not match the list of updates"));
  if (!file_.flush())
    return halvo::fail(
        halvo::formatError("cannot write {}: {}", file_.fileName().toStdString(), file_.errorString().toStdString()));
  file_.close();
  // verify is given the item and not the file: the digest comparison above is what ties the
  // received bytes to the signature.
  return key_.verify(item_);
}

void UpdateDownload::finish(halvo::Result<QString> result) {
  if (ended_) return;
  // Set before abort, whose finished signal would otherwise lead back here through complete.
  ended_ = true;
  if (reply_) {
    reply_->abort();
    reply_->deleteLater();
  }
  if (!result) file_.remove();
  Done done = std::move(done_);
  if (done) done(std::move(result));
}
