#pragma once
// The profile rule: HALVO_PROFILE names a profile, and every program that keeps
// per-user files appends that name to its folder.

#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"

namespace halvo::profile {

// The valid profile name from HALVO_PROFILE (letters, digits and "-" only), or "".
std::string name();
// The profile's folder for a program: the user's configuration folder joined
// with folderName (plus "-" and the profile name). The folder is not created.
Result<std::string> dir(std::string_view folderName);

}  // namespace halvo::profile
