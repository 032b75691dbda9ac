#include "halvo/updates/update_key.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::SigningKey;

QString written(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  QString path = dir.filePath(QLatin1String(name));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

TEST(UpdateKey, AcceptsOnlyTheSignatureOfTheSameBytesByItsKey) {
  SigningKey signer, stranger;
  auto key = UpdateKey::fromBase64(signer.publicBase64());
  ASSERT_TRUE(key) << key.error().text();
  QTemporaryDir dir;
  const QByteArray bytes(300 * 1024, 'a');
  const QString file = written(dir, "download", bytes);
  const QString empty = written(dir, "empty", {});

  EXPECT_TRUE(key->verifyFile(file, signer.sign(bytes)));
  EXPECT_TRUE(key->verifyFile(empty, signer.sign({})));

  QByteArray changed = bytes;
  changed[1000] = 'b';
  struct Case {
    const char* name;
    QString file;
    QByteArray signature;
  };
  const Case refused[] = {
      {"other bytes", file, signer.sign(changed)},
      {"another key", file, stranger.sign(bytes)},
      {"a signature cut short", file, signer.sign(bytes).left(63)},
  };
  for (const Case& c : refused) {
    auto r = key->verifyFile(c.file, c.signature);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "the download's signature does not match the app's key") << c.name;
  }
  auto missing = key->verifyFile(dir.filePath(QStringLiteral("missing")), signer.sign(bytes));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.filePath(QStringLiteral("missing")).toStdString() +
                                        ": no such file or directory");
}

TEST(UpdateKey, IsThirtyTwoBytesInBase64) {
  for (const char* bad : {"", "not base64!", "AAAA", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj"}) {
    auto key = UpdateKey::fromBase64(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().text(), "the public key for updates is not 32 bytes in base64");
  }
}

}  // namespace
