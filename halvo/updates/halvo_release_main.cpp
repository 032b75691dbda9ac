// halvo-release: what an app's maker runs to publish a release that the
// app's updater accepts. Not installed; scripts/release runs it.
//
//   halvo-release sign --key KEY.pem --archive FILE --version VERSION --url URL --feed FEED
//     signs the archive as VERSION with the Ed25519 private key in KEY.pem and
//     writes its entry (size, SHA-256 digest, signature, URL) into the feed
//     file FEED, made if missing, in place of an entry of the same version;
//   halvo-release public-key KEY.pem
//     prints the public key the app carries (HALVO_UPDATE_KEY).
//
// The signature and the feed are made by the updater's own code, and the
// entry is read back and checked with the public key as the updater would.

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <map>

#include "halvo/base/text.hpp"
#include "halvo/updates/update_feed.hpp"
#include "halvo/updates/update_key.hpp"
#include "halvo/updates/update_signer.hpp"

namespace {

const char kUsage[] =
    "usage: halvo-release sign --key KEY.pem --archive FILE --version VERSION --url URL --feed FEED\n"
    "       halvo-release public-key KEY.pem\n";

int failed(const std::string& why) {
  std::fprintf(stderr, "halvo-release: %s\n", why.c_str());
  return 1;
}

// The archive's size and SHA-256 digest, read in pieces.
halvo::Result<std::pair<qint64, QByteArray>> digestOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return halvo::fail(halvo::formatError("cannot read {}: {}", path.toStdString(), file.errorString().toStdString()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file))
    return halvo::fail(halvo::formatError("cannot read {}: {}", path.toStdString(), file.errorString().toStdString()));
  return std::pair{file.size(), hash.result()};
}

halvo::Result<void> sign(const std::map<QString, QString>& opts) {
  for (const char* name : {"--key", "--archive", "--version", "--url", "--feed"})
    if (!opts.contains(QLatin1String(name))) return halvo::fail(halvo::formatError("{} is missing\n{}", name, kUsage));
  auto signer = UpdateSigner::fromPemFile(opts.at(QStringLiteral("--key")));
  if (!signer) return halvo::fail(signer.error());
  const QString versionText = opts.at(QStringLiteral("--version"));
  auto version = parseVersion(versionText);
  if (!version)
    return halvo::fail(halvo::formatError("\"{}\" is not a version number of dotted digits", versionText.toStdString()));
  auto digest = digestOf(opts.at(QStringLiteral("--archive")));
  if (!digest) return halvo::fail(digest.error());

  UpdateItem item{*version, {}, digest->first, digest->second, {}};
  auto signature = signer->sign(item);
  if (!signature) return halvo::fail(signature.error());
  item.signature = *signature;

  const QString feedPath = opts.at(QStringLiteral("--feed"));
  QByteArray old;
  if (QFileInfo::exists(feedPath)) {
    QFile file(feedPath);
    if (!file.open(QIODevice::ReadOnly))
      return halvo::fail(
          halvo::formatError("cannot read {}: {}", feedPath.toStdString(), file.errorString().toStdString()));
    old = file.readAll();
  }
  auto feed = feedWithEntry(old, item, opts.at(QStringLiteral("--url")));
  if (!feed) return halvo::fail(halvo::wrapErrors("the feed {} is not rewritten: {}", feedPath.toStdString(), feed.error()));

  // The entry as the updater reads it, checked with the key the app carries.
  auto key = UpdateKey::fromBase64(signer->publicBase64());
  if (!key) return halvo::fail(key.error());
  auto items = parseFeed(*feed, QUrl::fromLocalFile(QFileInfo(feedPath).absoluteFilePath()));
  if (!items) return halvo::fail(items.error());
  bool checked = false;
  for (const UpdateItem& written : *items) {
    if (compareVersions(written.version, item.version) != 0) continue;
    if (auto ok = key->verify(written); !ok) return halvo::fail(ok.error());
    checked = written.size == item.size && written.sha256 == item.sha256;
  }
  if (!checked) return halvo::fail(halvo::Error("the feed's entry does not read back as written"));

  QSaveFile out(feedPath);
  if (!out.open(QIODevice::WriteOnly) || out.write(*feed) != feed->size() || !out.commit())
    return halvo::fail(halvo::formatError("cannot write {}: {}", feedPath.toStdString(), out.errorString().toStdString()));
  std::printf("version %s signed (%lld bytes, sha256 %s), its entry written to %s\n", qPrintable(item.versionText()),
              static_cast<long long>(item.size), item.sha256.toHex().constData(), qPrintable(feedPath));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.size() == 2 && args[0] == QLatin1String("public-key")) {
    auto signer = UpdateSigner::fromPemFile(args[1]);
    if (!signer) return failed(signer.error().text());
    std::printf("%s\n", signer->publicBase64().constData());
    return 0;
  }
  if (args.isEmpty() || args[0] != QLatin1String("sign") || args.size() % 2 != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::map<QString, QString> opts;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) opts[args[i]] = args[i + 1];
  if (auto signed_ = sign(opts); !signed_) return failed(signed_.error().text());
  return 0;
}
