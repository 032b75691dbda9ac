#pragma once
// What a hold says it is for, as the panel and `zuvo status` list it: the
// command line of `zuvo run` as a shell would read it, or "process 1234" /
// "processes 1234, 5678" for `zuvo wait`; either cut, as the worker cuts it,
// to the contract's longest description (whole characters).

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuvo::cli {

std::string commandDescription(const std::vector<std::string>& argv);
std::string processDescription(const std::vector<pid_t>& pids);

}  // namespace zuvo::cli
