#pragma once
// Running the zuvo commands: each one reaches the app (starting it first for
// on, run and wait), asks it over the channel and says what came of it, and
// gives the exit status of exit_code.hpp. `run` and `wait` keep their
// channel, and so their hold, open for exactly as long as the hold lasts.

#include <span>
#include <string>
#include <string_view>

#include "zuvo/app/cli/app_connection.hpp"
#include "zuvo/app/cli/command_line.hpp"

namespace zuvo::cli {

// Where a command writes what it says: standard output, and standard error
// for failures.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// This process's standard output and error.
class StandardStreams final : public Terminal {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
};

// Runs the command and gives its exit status.
int runCommand(const Command& command, const AppPlace& place, Terminal& terminal);

// The whole of a command line (after the program's name) in this process:
// parsed, run against this installation's app, on the standard streams.
int runCommandLine(std::span<const std::string_view> args);

}  // namespace zuvo::cli
