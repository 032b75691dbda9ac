#pragma once
// The exit statuses of the zuvo commands, as scripts test them.

namespace zuvo::cli {

enum class ExitCode : int {
  Done = 0,        // what was asked is done
  Failed = 1,      // it could not be done; the sentence the panel would show says why
  Usage = 2,       // the command line is wrong; a usage line says how it goes
  NotRunning = 3,  // `status` and `off` only: no zuvo is running
};

constexpr int code(ExitCode e) { return static_cast<int>(e); }

}  // namespace zuvo::cli
