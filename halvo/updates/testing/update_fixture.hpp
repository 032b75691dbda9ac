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
  // The signature of an update as its maker signs it: over the version and
  // the lowercase hex SHA-256 digest of the archive, each on a line of its own.
  QByteArray signUpdate(const QString& version, const QByteArray& sha256) const {
    return sign("halvo-update-v1\n" + version.toUtf8() + "\n" + sha256.toHex() + "\n");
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

// One entry of an archive as tar stores it, owned by user and group 4321.
struct TarEntry {
  QByteArray name;
  char type = '0';  // '0' a file, '2' a symbolic link, '3' and '4' devices, '5' a folder, '6' a FIFO
  int mode = 0755;
  QByteArray content;  // a file's bytes, a link's target
};

// A tar.gz of the entries, each header written here in the ustar format, so
// that entries no user may make (devices) are archived as easily as files.
inline QByteArray tarGz(const std::vector<TarEntry>& entries) {
  auto octal = [](qint64 v, int width) { return QByteArray::number(v, 8).rightJustified(width - 1, '0'); };
  QByteArray tar;
  for (const TarEntry& e : entries) {
    const QByteArray body = e.type == '0' ? e.content : QByteArray();
    QByteArray header(512, '\0');
    auto put = [&header](int at, const QByteArray& field) { header.replace(at, field.size(), field); };
    put(0, e.name);
    put(100, octal(e.mode, 8));
    put(108, octal(4321, 8));
    put(116, octal(4321, 8));
    put(124, octal(body.size(), 12));
    put(136, octal(1800000000, 12));
    put(148, QByteArray(8, ' '));  // the checksum counts its own field as spaces
    header[156] = e.type;
    if (e.type == '2') put(157, e.content);
    put(257, QByteArray("ustar\0" "00", 8));
    if (e.type == '3' || e.type == '4') put(329, octal(1, 8) + octal(3, 8));
    int sum = 0;
    for (char c : header) sum += static_cast<unsigned char>(c);
    put(148, octal(sum, 7) + '\0');
    tar += header + body + QByteArray((512 - body.size() % 512) % 512, '\0');
  }
  tar += QByteArray(1024, '\0');
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("release.tar")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(tar);
  file.close();
  RunOutput out = run({.path = "/usr/bin/gzip", .args = {"-n", file.fileName().toStdString()}}, Collect::Combined);
  EXPECT_TRUE(out.status) << out.out;
  QFile archive(file.fileName() + QStringLiteral(".gz"));
  EXPECT_TRUE(archive.open(QIODevice::ReadOnly));
  return archive.readAll();
}

// The entries of a release whose bin/app, an executable file, is `marker`.
inline std::vector<TarEntry> releaseEntries(const QByteArray& marker) {
  return {{"bin/", '5', 0755}, {"bin/app", '0', 0755, marker}};
}

// A release: a tar.gz of releaseEntries(marker).
inline QByteArray releaseArchive(const QByteArray& marker) { return tarGz(releaseEntries(marker)); }

// One entry of a feed, with what the feed says of the download; each field
// can be made to lie.
struct FeedEntry {
  QString version;
  QString url;
  QByteArray bytes;  // the download as served
  std::optional<qint64> size;
  std::optional<QByteArray> sha256;
  std::optional<QByteArray> signature;  // else the key's over the version and digest the feed gives

  QByteArray listedSha256() const {
    return sha256.value_or(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
  }
};

inline QByteArray feedJson(const SigningKey& key, const std::vector<FeedEntry>& entries) {
  QJsonArray versions;
  for (const FeedEntry& e : entries) {
    QJsonObject o;
    o[QStringLiteral("version")] = e.version;
    o[QStringLiteral("url")] = e.url;
    o[QStringLiteral("size")] = static_cast<double>(e.size.value_or(e.bytes.size()));
    o[QStringLiteral("sha256")] = QString::fromLatin1(e.listedSha256().toHex());
    o[QStringLiteral("signature")] =
        QString::fromLatin1(e.signature.value_or(key.signUpdate(e.version, e.listedSha256())).toBase64());
    versions.append(o);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("versions"), versions}}).toJson();
}

// An installed copy of version 1.0.0 that updates itself, running now:
// root/current -> release-1.0.0 with the program bin/app reading "old".
class InstalledCopy {
 public:
  InstalledCopy() {
    QDir root(dir_.path());
    root.mkpath(QStringLiteral("release-1.0.0/bin"));
    QFile app(root.filePath(QStringLiteral("release-1.0.0/bin/app")));
    EXPECT_TRUE(app.open(QIODevice::WriteOnly));
    app.write("old");
    app.close();
    EXPECT_TRUE(app.setPermissions(app.permissions() | QFileDevice::ExeOwner));
    EXPECT_TRUE(QFile::link(QStringLiteral("release-1.0.0"), root.filePath(QStringLiteral("current"))));
  }
  QString root() const { return dir_.path(); }
  // The installation as the running app sees it.
  UpdateInstallation installation() const { return UpdateInstallation(root(), QStringLiteral("app")); }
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
  AfterInstall afterInstall = AfterInstall::Later;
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
  void showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> reply) override {
    installed.push_back(item.version);
    reply(afterInstall);
  }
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
    c.installation = copy.installation();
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
