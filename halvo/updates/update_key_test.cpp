/*
 * Tries UpdateKey with two key pairs and messages written out by hand. One correctly signed item
 * is the base: a refused case changes just its signature or its version, so the refusal comes from
 * that change. The error text is compared too, since it names the version the feed claims.
 */
#include "halvo/updates/update_key.hpp"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::SigningKey;

// The bytes an update's maker signs, written out as the README gives them.
QByteArray signedBytes(const char* version, const QByteArray& sha256Hex) {
  // Kept apart from UpdateKey::signedBytes, so a change to the format there fails these tests
  // instead of altering both sides alike.
  return QByteArray("halvo-update-v1\n") + version + "\n" + sha256Hex + "\n";
}

TEST(UpdateKey, AcceptsOnlyItsSignatureOverTheVersionAndTheDigest) {
  SigningKey signer, stranger;
  auto key = UpdateKey::fromBase64(signer.publicBase64());
  ASSERT_TRUE(key) << key.error().text();
  const QByteArray archive(300 * 1024, 'a');
  const QByteArray sha256 = QCryptographicHash::hash(archive, QCryptographicHash::Sha256);
  const QByteArray hex = sha256.toHex();
  const UpdateItem item{QVersionNumber(1, 3, 0), {}, archive.size(), sha256, signer.sign(signedBytes("1.3.0", hex))};
  EXPECT_TRUE(key->verify(item));

  struct Case {
    const char* name;
    QByteArray signature;
  };
  const Case refused[] = {
      {"the whole archive signed", signer.sign(archive)},
      {"another version signed", signer.sign(signedBytes("1.2.0", hex))},
      {"a version that compares the same", signer.sign(signedBytes("1.3.0.0", hex))},
      {"the digest in capitals", signer.sign(signedBytes("1.3.0", hex.toUpper()))},
      {"the digest as bytes", signer.sign(QByteArray("halvo-update-v1\n1.3.0\n") + sha256 + "\n")},
      {"no line feed at the end", signer.sign(signedBytes("1.3.0", hex).chopped(1))},
      {"another key", stranger.sign(signedBytes("1.3.0", hex))},
      {"a signature cut short", signer.sign(signedBytes("1.3.0", hex)).left(63)},
  };
  for (const Case& c : refused) {
    UpdateItem lied = item;
    lied.signature = c.signature;
    auto r = key->verify(lied);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "version 1.3.0 in the list of updates is not signed with the app's key") << c.name;
  }

  // Signed as 1.3.0, offered as another version.
  UpdateItem relabelled = item;
  relabelled.version = QVersionNumber(9, 9, 9);
  auto r = key->verify(relabelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "version 9.9.9 in the list of updates is not signed with the app's key");
}

TEST(UpdateKey, IsThirtyTwoBytesInBase64) {
  // Text that is not base64 and base64 of another length get the same message.
  for (const char* bad : {"", "not base64!", "AAAA", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj"}) {
    auto key = UpdateKey::fromBase64(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().text(), "the public key for updates is not 32 bytes in base64");
  }
}

}  // namespace
