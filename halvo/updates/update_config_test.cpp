#include "halvo/updates/update_config.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "testing/update_fixture.hpp"

namespace {

// Without a version of its own every version in the feed would look newer:
// such an app checks for nothing.
TEST(UpdateConfig, OnlyAnAppWithAVersionNumberChecks) {
  struct Case {
    const char* version;
    std::optional<QVersionNumber> current;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"1.2-beta", std::nullopt},
      {"0.2.0", QVersionNumber(0, 2, 0)},
  };
  const halvo::testing::SigningKey key;
  const QString before = QCoreApplication::applicationVersion();
  for (const Case& c : cases) {
    QCoreApplication::setApplicationVersion(QLatin1String(c.version));
    const UpdateConfig config =
        UpdateConfig::forThisApp(QStringLiteral("https://example.test/feed.json"), key.publicBase64());
    EXPECT_EQ(config.feed.isEmpty(), !c.current) << c.version;
    if (c.current) {
      EXPECT_EQ(config.currentVersion, *c.current) << c.version;
    }
  }
  QCoreApplication::setApplicationVersion(before);
}

}  // namespace
