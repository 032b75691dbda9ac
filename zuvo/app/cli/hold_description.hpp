#pragma once
// What a hold says it is for, as the panel and `zuvo status` list it: the
// command line of `zuvo run` as a shell would read it, cut to 60 characters,
// or "process 1234" / "processes 1234, 5678" for `zuvo wait`.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zuvo::cli {

inline constexpr std::size_t kDescriptionCharacters = 60;

std::string commandDescription(const std::vector<std::string>& argv);
std::string processDescription(const std::vector<pid_t>& pids);

}  // namespace zuvo::cli
