#pragma once
// The six stand-ins of the simulated Mac. Each runs as the process of its tool
// (the shell script at the tool's path execs zuvo-sim), behaves as far as the
// worker relies on it like the Mac's tool, and refuses, with a message and a
// non-zero exit, any command line the worker never uses, so a wrong call shows
// up in tests instead of passing quietly.

#include <string>
#include <vector>

#include "zuvo/stand-ins/sim_root.hpp"

namespace zuvo::sim {

// Set in the environment of what sudo (with a rule) and an administrator's
// osascript run: the simulated root user. Whether the real process runs as
// root does not matter to the simulated Mac.
inline constexpr const char* kAsRootVar = "ZUVO_SIM_AS_ROOT";
bool runningAsRoot();
// This process's environment with kAsRootVar set.
std::vector<std::string> rootEnvironment();

// Logs the command line, applies the tool's fault if one is set, then runs the
// tool. Returns the exit status; a stand-in may also end by a signal or replace
// this process (sudo).
int runStandIn(const SimRoot& root, const ToolInfo& tool, const std::vector<std::string>& args);

// Ends this process by the given signal, as a tool killed by it ends.
[[noreturn]] void endBySignal(int sig);

int caffeinate(const SimRoot& root, const std::vector<std::string>& args);
int ioreg(const SimRoot& root, const std::vector<std::string>& args);
int pmset(const SimRoot& root, const std::vector<std::string>& args);
int sudo(const SimRoot& root, const std::vector<std::string>& args);
int osascript(const SimRoot& root, const std::vector<std::string>& args);
int visudo(const SimRoot& root, const std::vector<std::string>& args);

// The rule files sudo follows, in the order it reads them: those of the rule
// folder, by name, without the ones sudo skips (a name with "." or ending in
// "~", a world-writable file) and the ones visudo rejects. Whether a file
// belongs to root is not checked: the simulated Mac may not run as root.
std::vector<std::string> ruleFilesInForce(const SimRoot& root);

// pmset -g as the Mac prints it, for the state given.
std::string pmsetReport(const SimState& st, bool idleHeld, bool displayHeld);
// pmset -g batt as the Mac prints it: the power source's line, then the
// internal battery's, if there is one.
std::string batteryReport(const SimState& st);
// pmset -g therm as the Mac prints it: three notes, or two and the CPU power
// notice with the speed limit when one is set.
std::string thermReport(const SimState& st);
// ioreg -r -k AppleClamshellState -d 4 as the Mac prints it ("" without a lid).
std::string ioregReport(Lid lid);

}  // namespace zuvo::sim
