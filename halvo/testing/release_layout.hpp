#pragma once
// A self-updating installation made by a test: release folders side by side
// under one root, each holding bin/<program>, and `current` leading to one
// of them, replaced in one step as an update replaces it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "halvo/testing/worker_process.hpp"

namespace halvo::testing {

class ReleaseLayout {
 public:
  // The root, with symbolic links resolved (the temporary folder may lie
  // behind one), as the program sees it once it resolves its own path.
  std::string root() const { return std::filesystem::canonical(dir_.path()).string(); }
  std::string release(const std::string& name) const { return root() + "/" + name; }
  std::string program(const std::string& release, const std::string& name) const {
    return this->release(release) + "/bin/" + name;
  }
  std::string viaCurrent(const std::string& name) const { return root() + "/current/bin/" + name; }

  // Makes the release folder `release` with a copy of `program` as bin/<name>
  // (a copy, not a link: a link would lead out of the release); its path.
  std::string addRelease(const std::string& release, const std::string& program, const std::string& name) {
    std::filesystem::create_directories(this->release(release) + "/bin");
    const std::string copy = this->program(release, name);
    std::filesystem::copy_file(program, copy);
    return copy;
  }

  // Points `current` at `release` by renaming a new link over it.
  void makeCurrent(const std::string& release) const {
    const std::string next = root() + "/current.next";
    std::filesystem::create_directory_symlink(release, next);
    std::filesystem::rename(next, root() + "/current");
  }

 private:
  TempDir dir_;
};

}  // namespace halvo::testing
