#pragma once
// The commands on zuvo's switch: on, off and status. Each says the status
// line when done, or the sentence that says why not.

#include "zuvo/app/cli/app_connection.hpp"
#include "zuvo/app/cli/command_line.hpp"

namespace zuvo::cli {

class Terminal;

// Reads the status first, so that setOptions carries the full options with
// only the given ones changed; then turns the switch on.
int turnOn(const OnCommand& command, const AppPlace& place, Terminal& terminal);
int turnOff(const AppPlace& place, Terminal& terminal);
int showStatus(const StatusCommand& command, const AppPlace& place, Terminal& terminal);

// Says a failure and gives its exit status: 3 for an app that is not running,
// 1 for anything else.
int failed(Terminal& terminal, const halvo::Error& error);
int failed(Terminal& terminal, const std::string& sentence);

}  // namespace zuvo::cli
