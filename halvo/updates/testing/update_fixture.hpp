#pragma once
// What the updater's tests build their updates from: a key pair made at run
// time, signed release archives, the feed that lists them, an installation in
// a temporary folder, and dialogs and focus that a headless test answers.

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "halvo/base/process.hpp"
#include "halvo/updates/app_focus.hpp"
#include "halvo/updates/update_config.hpp"
#include "halvo/updates/update_dialogs.hpp"

// Texts in failure messages read as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace halvo::testing {

// An Ed25519 key pair of this run.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
  QByteArray publicBase64() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len)).toBase64();
  }
  QByteArray sign(const QByteArray& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.constData()),
                   static_cast<std::size_t>(message.size()));
    return QByteArray(reinterpret_cast<const char*>(sig), static_cast<qsizetype>(len));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// A release: a tar.gz of bin/app whose content is `marker`.
inline QByteArray releaseArchive(const QByteArray& marker) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("files/bin"));
  QFile app(dir.filePath(QStringLiteral("files/bin/app")));
  EXPECT_TRUE(app.open(QIODevice::WriteOnly));
  app.write(marker);
  app.close();
  SpawnOptions tar{.path = "/usr/bin/tar",
                   .args = {"-c", "-z", "-f", dir.filePath(QStringLiteral("release.tar.gz")).toStdString(), "-C",
                            dir.filePath(QStringLiteral("files")).toStdString(), "."}};
  RunOutput out = run(tar, Collect::Combined);
  EXPECT_TRUE(out.status) << out.out;
  QFile archive(dir.filePath(QStringLiteral("release.tar.gz")));
  EXPECT_TRUE(archive.open(QIODevice::ReadOnly));
  return archive.readAll();
}

// One entry of a feed, with what the feed says of the download; each field
// can be made to lie.
struct FeedEntry {
  QString version;
  QString url;
  QByteArray bytes;  // the download as served
  std::optional<qint64> size;
  std::optional<QByteArray> sha256;
  std::optional<QByteArray> signature;
};

inline QByteArray feedJson(const SigningKey& key, const std::vector<FeedEntry>& entries) {
  QJsonArray versions;
  for (const FeedEntry& e : entries) {
    QJsonObject o;
    o[QStringLiteral("version")] = e.version;
    o[QStringLiteral("url")] = e.url;
    o[QStringLiteral("size")] = static_cast<double>(e.size.value_or(e.bytes.size()));
    o[QStringLiteral("sha256")] =
        QString::fromLatin1(e.sha256.value_or(QCryptographicHash::hash(e.bytes, QCryptographicHash::Sha256)).toHex());
    o[QStringLiteral("signature")] = QString::fromLatin1(e.signature.value_or(key.sign(e.bytes)).toBase64());
    versions.append(o);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("versions"), versions}}).toJson();
}

// An installed copy of version 1.0.0 that updates itself: root/current ->
// release-1.0.0 with bin/app reading "old".
class InstalledCopy {
 public:
  InstalledCopy() {
    QDir root(dir_.path());
    root.mkpath(QStringLiteral("release-1.0.0/bin"));
    QFile app(root.filePath(QStringLiteral("release-1.0.0/bin/app")));
    EXPECT_TRUE(app.open(QIODevice::WriteOnly));
    app.write("old");
    app.close();
    EXPECT_TRUE(QFile::link(QStringLiteral("release-1.0.0"), root.filePath(QStringLiteral("current"))));
  }
  QString root() const { return dir_.path(); }
  // The program as the current version has it.
  QByteArray app() const {
    QFile f(QDir(dir_.path()).filePath(QStringLiteral("current/bin/app")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }
  QStringList entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                       QDir::Name);
  }

 private:
  QTemporaryDir dir_;
};

// Dialogs a test answers: each call is recorded; offers get `answer`.
class RecordedDialogs : public UpdateDialogs {
 public:
  Answer answer = Answer::Later;
  std::vector<UpdateOffer> offers;
  std::vector<QVersionNumber> upToDate;
  std::vector<std::pair<UpdateStep, QString>> failures;
  std::vector<QVersionNumber> installed;

  void offerUpdate(const UpdateOffer& offer, std::function<void(Answer)> reply) override {
    offers.push_back(offer);
    reply(answer);
  }
  void showUpToDate(const QVersionNumber& current) override { upToDate.push_back(current); }
  void showFailure(UpdateStep step, const QString& sentence) override { failures.emplace_back(step, sentence); }
  void showInstalled(const UpdateItem& item) override { installed.push_back(item.version); }
  std::size_t shown() const { return offers.size() + upToDate.size() + failures.size() + installed.size(); }
};

// The app's focus as a test sets it.
class RecordedFocus : public AppFocus {
 public:
  std::atomic<bool> active{false};
  int broughtForward = 0;
  std::function<void()> onBringForward;
  // How often inUse was read on a thread other than the UI thread.
  mutable std::atomic<int> readOffTheUiThread{0};

  bool inUse() const override {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++readOffTheUiThread;
    return active;
  }
  void bringForward() override {
    ++broughtForward;
    if (onBringForward) onBringForward();
  }
};

// A configuration for version 1.0.0 of an installed copy, with its own
// settings and cache in a temporary folder.
struct UpdateSetup {
  SigningKey key;
  InstalledCopy copy;
  QTemporaryDir home;
  std::shared_ptr<RecordedDialogs> dialogs = std::make_shared<RecordedDialogs>();
  std::shared_ptr<RecordedFocus> focus = std::make_shared<RecordedFocus>();

  UpdateConfig config(const QUrl& feed, bool automatic = false) const {
    UpdateConfig c;
    c.feed = feed;
    c.publicKey = key.publicBase64();
    c.currentVersion = QVersionNumber(1, 0, 0);
    c.settingsFile = home.filePath(QStringLiteral("updates.ini"));
    c.cacheFolder = home.filePath(QStringLiteral("cache"));
    c.installation = UpdateInstallation(copy.root());
    c.automaticByDefault = automatic;
    c.dialogs = dialogs;
    c.focus = focus;
    return c;
  }
  QStringList cacheEntries() const {
    return QDir(home.filePath(QStringLiteral("cache"))).entryList(QDir::Files | QDir::Hidden);
  }
};

}  // namespace halvo::testing
