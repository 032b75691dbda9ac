// Where an installation starts from, over folders laid out as the cases need.

#include "halvo/client/installation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "halvo/testing/release_layout.hpp"

namespace {

namespace fs = std::filesystem;
using halvo::testing::ReleaseLayout;

// Makes the parent folders first, since std::ofstream creates a file but not its missing folders.
// The content is arbitrary: ofProgram looks at paths, links and folders, not inside the program.
void makeFile(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "program";
}

TEST(InstallationTest, TheStartPathIsCurrentForEveryReleaseOfASelfUpdatingLayoutAndTheProgramOtherwise) {
  // The expected paths are functions of the layout because its root is known only once the case
  // has made it.
  struct Case {
    const char* name;
    // Lays the files out under the root; the path the program is started by.
    std::function<std::string(const ReleaseLayout&)> arrange;
    // What the program resolves to, and where the installation starts from.
    std::function<std::string(const ReleaseLayout&)> program, start;
  };
  auto release1 = [](const ReleaseLayout& l) { return l.program("release-1", "zuvo"); };
  auto viaCurrent = [](const ReleaseLayout& l) { return l.viaCurrent("zuvo"); };
  // Puts both releases in place with current leading to target. The result returns no path, so a
  // row calls it and then says itself how the program was started. target is captured by value
  // because the inner function outlives this call.
  auto withCurrentAt = [](const char* target) {
    return [target](const ReleaseLayout& l) {
      makeFile(l.program("release-1", "zuvo"));
      makeFile(l.program("release-2", "zuvo"));
      l.makeCurrent(target);
    };
  };
  // The first four rows expect current/bin/zuvo, the others the resolved program. In the third,
  // release-1 runs while current leads to release-2: any release of the same root will do, so the
  // start path survives an update.
  const Case cases[] = {
      {"started through current",
       [&](const ReleaseLayout& l) {
         // Resolving current/bin/zuvo gives release-1/bin/zuvo, whose folders pass the bin and
         // release checks, and the start path leads back through current.
         withCurrentAt("release-1")(l);
         return l.viaCurrent("zuvo");
       },
       release1, viaCurrent},
      {"started from its release folder",
       [&](const ReleaseLayout& l) { withCurrentAt("release-1")(l); return l.program("release-1", "zuvo"); }, release1,
       viaCurrent},
      {"still running the release before an update",
       [&](const ReleaseLayout& l) { withCurrentAt("release-2")(l); return l.program("release-1", "zuvo"); }, release1,
       viaCurrent},
      {"through a link to the program in a release",
       [&](const ReleaseLayout& l) {
         // The link lies directly in the root, not in a bin folder, so this row passes only
         // because the path is resolved before its folders are examined.
         withCurrentAt("release-1")(l);
         fs::create_symlink(l.program("release-1", "zuvo"), l.root() + "/zuvo-link");
         return l.root() + "/zuvo-link";
       },
       release1, viaCurrent},
      {"a plain install",
       [](const ReleaseLayout& l) { makeFile(l.root() + "/usr/bin/zuvo"); return l.root() + "/usr/bin/zuvo"; },
       [](const ReleaseLayout& l) { return l.root() + "/usr/bin/zuvo"; },
       [](const ReleaseLayout& l) { return l.root() + "/usr/bin/zuvo"; }},
      {"through a link to a plain install",
       [](const ReleaseLayout& l) {
         // bin matches here, but the folder above it is usr, without the release- prefix. The
         // start path is the link's target, so a program has one start path whichever link started
         // it.
         makeFile(l.root() + "/usr/bin/zuvo");
         fs::create_symlink(l.root() + "/usr/bin/zuvo", l.root() + "/zuvo-link");
         return l.root() + "/zuvo-link";
       },
       [](const ReleaseLayout& l) { return l.root() + "/usr/bin/zuvo"; },
       [](const ReleaseLayout& l) { return l.root() + "/usr/bin/zuvo"; }},
      {"current is a folder, not a link",
       [](const ReleaseLayout& l) {
         // The program's own folders pass their checks, so the fallback is due to current alone,
         // which fails isSymLink.
         makeFile(l.program("release-1", "zuvo"));
         fs::create_directory(l.root() + "/current");
         return l.program("release-1", "zuvo");
       },
       release1, release1},
      {"current leads out of the root",
       [](const ReleaseLayout& l) {
         // release-9 exists and has the right prefix, but its parent is root/elsewhere, so the
         // comparison with the root is what refuses it.
         makeFile(l.program("release-1", "zuvo"));
         makeFile(l.root() + "/elsewhere/release-9/bin/zuvo");
         l.makeCurrent(l.root() + "/elsewhere/release-9");
         return l.program("release-1", "zuvo");
       },
       release1, release1},
      {"current leads nowhere",
       [](const ReleaseLayout& l) {
         // A dangling link still counts as a symbolic link, but its canonical path is empty, and
         // that is no folder.
         makeFile(l.program("release-1", "zuvo"));
         l.makeCurrent("release-gone");
         return l.program("release-1", "zuvo");
       },
       release1, release1},
      {"a program outside bin",
       [](const ReleaseLayout& l) {
         // The file's own folder is release-1 where bin is required, so ofProgram falls back
         // before it looks at current.
         makeFile(l.release("release-1") + "/zuvo");
         l.makeCurrent("release-1");
         return l.release("release-1") + "/zuvo";
       },
       [](const ReleaseLayout& l) { return l.release("release-1") + "/zuvo"; },
       [](const ReleaseLayout& l) { return l.release("release-1") + "/zuvo"; }},
      {"a build folder beside a current link",
       [](const ReleaseLayout& l) {
         // The bin folder is right, but build lacks the release- prefix; the link beside it makes
         // no difference.
         makeFile(l.program("build", "zuvo"));
         l.makeCurrent("build");
         return l.program("build", "zuvo");
       },
       [](const ReleaseLayout& l) { return l.program("build", "zuvo"); },
       [](const ReleaseLayout& l) { return l.program("build", "zuvo"); }},
  };
  for (const Case& c : cases) {
    // All rows share the same two expectations, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    // Made anew for each row: two rows create zuvo-link, and fs::create_symlink throws when the
    // name is taken.
    ReleaseLayout layout;
    const std::string started = c.arrange(layout);
    const HalvoInstallation installation = HalvoInstallation::ofProgram(QString::fromStdString(started));
    // ofProgram returns a canonical path, so this holds only while the layout's root contains no
    // symbolic link itself.
    EXPECT_EQ(installation.program().toStdString(), c.program(layout));
    EXPECT_EQ(installation.startPath().toStdString(), c.start(layout));
  }
}

TEST(InstallationTest, ThisProgramStartsFromItsOwnPathOutsideAnInstallation) {
  const HalvoInstallation self = HalvoInstallation::ofThisProgram();
  // /proc/self/exe is Linux's link to the running executable, which ties this case to Linux.
  EXPECT_EQ(self.program().toStdString(), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(self.startPath(), self.program());
}

}  // namespace
