#pragma once
// The commands that keep the machine awake beside the switch: run and wait.
// Each takes a hold on its own channel to the app before anything else, and
// keeps that channel open for exactly the life of the hold: the hold ends
// with the command, however the command ends, since the app releases a
// connection's holds when it closes.

#include "zuvo/app/cli/app_connection.hpp"
#include "zuvo/app/cli/command_line.hpp"

namespace zuvo::cli {

class Terminal;

// Runs the command under a hold, with this process's standard streams, and
// passes SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this process on to it
// (those a terminal sends to its foreground group reach it directly). Its
// exit status, or 128+N for signal N; 127 when the command is not found. If
// the app ends the hold, the command still runs to its end, and then 1.
int runHeld(const RunCommand& command, const AppPlace& place, Terminal& terminal);

// Holds until every process has ended: 0; 1 when one of them does not exist
// (nothing is held then) or when the app ends the hold first.
int waitHeld(const WaitCommand& command, const AppPlace& place, Terminal& terminal);

}  // namespace zuvo::cli
