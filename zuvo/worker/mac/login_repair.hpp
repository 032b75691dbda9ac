#pragma once
// The entry that runs the worker with -repair at every login, so that sleep
// left disabled by a closed-lid helper that ended together with its worker
// and the app (a crash, everything killed at once) is enabled again at the
// next login, whether or not zuvo opens then. It is a desktop entry in the
// XDG autostart folder of the user's configuration folder.

#include <string>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

// LoginRepair is the entry of one user's profile for the Mac under one
// system root: a small value, handed to the MacPower that starts helpers
// there. Leaving it is idempotent: an entry that already reads as it should
// is not written again, and a new one replaces the old in one rename.
class LoginRepair {
 public:
  // The entry in the "autostart" folder of `configFolder`, for the profile
  // `profile` ("" for none) and the Mac under `system`.
  LoginRepair(std::string configFolder, SystemTools system, std::string profile);
  // The entry of this user: in the user's configuration folder, for the
  // profile that HALVO_PROFILE names.
  static halvo::Result<LoginRepair> forThisUser(SystemTools system);

  // "zuvo-repair.desktop" in the autostart folder, or "zuvo-PROFILE-repair.desktop".
  std::string path() const;
  // The entry's whole text, running `program` (the worker, by its absolute path).
  std::string text(const std::string& program) const;
  // Writes the entry unless it already reads as text(program) says; true when
  // it wrote. Failures name the call and the path.
  halvo::Result<bool> leave(const std::string& program) const;

 private:
  std::string folder_;
  SystemTools system_;
  std::string profile_;
};

}  // namespace zuvo
