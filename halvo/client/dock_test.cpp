// The Dock policy's logic on a platform that records what it is asked, and the
// Qt platform with real windows.

#include "halvo/client/dock.hpp"

#include <QWindow>

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::testing::qtEventually;

// Windows and a clock that the test sets; what the dock does is written down.
class RecordingPlatform : public HalvoDockPlatform {
 public:
  std::vector<HalvoDockWindow> shown;
  // Starting as Accessory means a dock with no visible own window has nothing to change, so the
  // first entry in did is a real switch.
  HalvoActivationPolicy current = HalvoActivationPolicy::Accessory;
  Clock::time_point clock{};
  std::vector<std::string> did;
  // Work passed to later is only kept here. A test runs it by calling an element, so it can change
  // the windows first.
  std::vector<std::function<void()>> queued;
  int observers = 0;
  std::function<void()> becameKey;
  std::function<void(quintptr)> willClose;

  std::vector<HalvoDockWindow> windows() const override { return shown; }
  HalvoActivationPolicy policy() const override { return current; }
  void setPolicy(HalvoActivationPolicy p) override {
    // policy() has to answer with what was last set, or a dock that compares before setting would
    // set the same policy twice.
    current = p;
    did.push_back(p == HalvoActivationPolicy::Regular ? "regular" : "accessory");
  }
  void activate() override { did.push_back("activate"); }
  void bringForward(quintptr w) override { did.push_back("forward " + std::to_string(w)); }
  void openWindow(const QString& id) override { did.push_back("open " + id.toStdString()); }
  void close(quintptr w) override { did.push_back("close " + std::to_string(w)); }
  void later(std::function<void()> work) override { queued.push_back(std::move(work)); }
  Clock::time_point now() const override { return clock; }
  void observe(std::function<void()> key, std::function<void(quintptr)> closing) override {
    // Counted because a second registration would replace both callbacks and otherwise go
    // unnoticed.
    ++observers;
    becameKey = std::move(key);
    willClose = std::move(closing);
  }
};

TEST(DockTest, TheAppsOwnWindowsAreMainAndSettingsWindowsByIdentifier) {
  RecordingPlatform platform;
  HalvoDock dock(platform);
  struct Case {
    const char* identifier;
    bool own;
  };
  // Matching ignores case and accepts more than the bare word: "Settings-1" and "app-settings"
  // count, but "domain" does not, although it ends in "main".
  for (const Case& c : {Case{"Settings-1", true}, Case{"SETTINGS", true}, Case{"main", true}, Case{"Main-2", true},
                        Case{"app-settings", true}, Case{"about", false}, Case{"", false}, Case{"domain", false}}) {
    EXPECT_EQ(dock.isAppWindow({1, c.identifier, true, true}), c.own) << c.identifier;
  }
  // A list set here replaces the default rule instead of adding to it: "app-settings", accepted
  // above, is now refused. Case is still ignored.
  dock.windows = {QStringLiteral("about")};
  EXPECT_TRUE(dock.isAppWindow({1, "About", true, true}));
  EXPECT_FALSE(dock.isAppWindow({1, "app-settings", true, true}));
}

TEST(DockTest, ThePolicyFollowsTheVisibleOwnWindowsAndSkipsOneThatIsClosing) {
  RecordingPlatform platform;
  HalvoDock dock(platform);
  dock.follow();
  dock.follow();
  EXPECT_EQ(platform.observers, 1) << "following starts once";

  platform.shown = {{1, "about", true, true}, {2, "settings-1", false, true}};
  platform.becameKey();
  EXPECT_TRUE(platform.did.empty()) << "an invisible settings window and an about window leave the policy";

  platform.shown[1].visible = true;
  platform.becameKey();
  EXPECT_EQ(platform.did, (std::vector<std::string>{"regular", "activate"}));
  platform.becameKey();
  EXPECT_EQ(platform.did.size(), 2u) << "the same policy is not set again";

  // Window 2 is still listed as visible, so the dock has to leave out the number it is given here;
  // counting that window would keep the policy regular.
  platform.willClose(2);  // still visible while it closes
  EXPECT_EQ(platform.did.back(), "accessory");
}

TEST(DockTest, OpenBringsAWindowForwardOrOpensANewOneThenRecomputesLater) {
  RecordingPlatform platform;
  HalvoDock dock(platform);
  platform.shown = {{1, "settings-1", true, false}, {2, "main-2", true, true}};
  dock.open("settings");
  EXPECT_EQ(platform.did, (std::vector<std::string>{"open settings", "regular", "activate"}))
      << "a window that cannot become main is not brought forward";
  dock.open("main");
  // The first open wrote entries 0 to 2, so entry 3 is the first thing the second open did.
  EXPECT_EQ(platform.did.at(3), "forward 2");
  EXPECT_TRUE(dock.asked());

  platform.shown.clear();
  // Each open queued one piece of work. ASSERT ends the test here on a wrong count, before
  // queued[0] is indexed.
  ASSERT_EQ(platform.queued.size(), 2u);
  platform.queued[0]();
  EXPECT_EQ(platform.did.back(), "accessory");
}

TEST(DockTest, WindowsShownUnaskedSoonAfterFollowingStartsAreClosed) {
  struct Case {
    bool following;
    std::chrono::seconds after;
    bool asked;
    bool closed;
  };
  // The first row meets all three conditions for closing, and each later row breaks exactly one:
  // too late, asked for, not following. The time limit is only pinned down to somewhere between 2
  // s and 6 s.
  for (const Case& c : {Case{true, 2s, false, true}, Case{true, 6s, false, false}, Case{true, 2s, true, false},
                        Case{false, 2s, false, false}}) {
    RecordingPlatform platform;
    HalvoDock dock(platform);
    if (c.following) dock.follow();
    if (c.asked) dock.open("main");
    // Opening "main" records entries of its own; clearing them leaves only what windowShown does.
    platform.did.clear();
    platform.clock += c.after;
    dock.windowShown(7);
    EXPECT_EQ(platform.did, c.closed ? std::vector<std::string>{"close 7"} : std::vector<std::string>{})
        << c.following << " " << c.after.count() << " " << c.asked;
  }
}

TEST(DockTest, OnQtTheActivatedSettingsWindowMakesTheAppRegularUntilItCloses) {
  std::vector<QString> opened;
  HalvoQtDockPlatform platform([&](const QString& id) { opened.push_back(id); });
  HalvoDock dock(platform);
  dock.follow();

  QWindow about;
  about.setObjectName("about");
  about.show();
  about.requestActivate();
  QWindow settings;
  settings.setObjectName("Settings-1");
  settings.show();
  settings.requestActivate();
  // Real activation arrives through the event loop, so the policy is awaited rather than read
  // once.
  EXPECT_TRUE(qtEventually([&] { return platform.policy() == HalvoActivationPolicy::Regular; }));
  settings.close();
  EXPECT_TRUE(qtEventually([&] { return platform.policy() == HalvoActivationPolicy::Accessory; }));

  dock.open("preferences");
  EXPECT_EQ(opened, std::vector<QString>{"preferences"});
}

}  // namespace
