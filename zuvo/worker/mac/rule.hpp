#pragma once
// The sudo rule that lets the current user run exactly the three pmset
// commands of closed-lid mode without a password, and its one-time
// installation through the system's administrator prompt.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/platform.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

// "/private/etc/sudoers.d/zuvo-" and the real user id.
std::string ruleFile();
// The rule file's three lines for a login name.
std::string ruleText(std::string_view login);
// True for names a rule can hold as they are: letters, digits, ".", "_" and
// "-", not starting with "-", and not in capitals only ("ALL" and aliases).
// Anything else could change what the rule grants.
bool ruleSafeLogin(std::string_view login);

// True when sudo lets this user run "pmset -a disablesleep 1" without a password.
bool ruleInstalled(const SystemTools& system);

enum class Privileges { User, Administrator };

// The osascript arguments that write `text` to `path` as one checked, atomic
// step. The text is only ever the script's argument, never part of its source.
std::vector<std::string> writeRuleArgs(std::string_view path, std::string_view text, Privileges privileges);
// Runs osascript with writeRuleArgs; blocks until the user answers the prompt,
// or until `cancel` fires: the prompt's process is then ended and the rule,
// which only that process writes, in one move, is never written by it.
halvo::Result<void> writeRule(const SystemTools& system, std::string_view path, std::string_view text,
                              Privileges privileges, const halvo::CancelToken& cancel = halvo::CancelToken());

// Finds the account the rule is for; tests put a stand-in here.
using UserLookup = std::function<halvo::Result<halvo::platform::User>()>;
halvo::Result<halvo::platform::User> currentUser();

// Writes the rule for the current user and checks that sudo follows it; the
// prompt ends when `cancel` fires, as writeRule says.
halvo::Result<void> installRule(const SystemTools& system, const UserLookup& lookup = currentUser,
                                const halvo::CancelToken& cancel = halvo::CancelToken());

// The sentence the user reads for a failed installation.
std::string ruleProblem(const halvo::Error& e);

}  // namespace zuvo
