#pragma once
// A command-line flag parser: single-dash flags (a
// double dash is accepted too), "-name value" or "-name=value", yes/no flags
// set by their bare name or "-name=false", parsing stopping at the first
// argument that is not a flag or after "--".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/failures.hpp"

namespace halvo {

// FlagSet holds the flags a program understands and parses its arguments.
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void boolFlag(std::string name, bool* target, std::string help);
  void stringFlag(std::string name, std::string* target, std::string help);
  void intFlag(std::string name, std::int64_t* target, std::string help);

  // Parses the arguments after the program name. Failures read:
  // "flag provided but not defined: -x", "flag needs an argument: -helper",
  // "invalid value \"x\" for flag -parent: parse error". -h and -help give a
  // failure that is ErrHelp().
  Result<void> parse(const std::vector<std::string>& args);
  // Arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }
  // "Usage of PROGRAM:" and one entry per flag, sorted by name.
  std::string usage() const;

  // parse, then on failure print the failure and usage to standard error and end
  // the process: status 0 for -h and -help, 2 otherwise.
  void parseOrExit(const std::vector<std::string>& args);

 private:
  enum class Kind { Bool, String, Int };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
    std::string defValue;  // the target's value when the flag was defined, as text
  };
  void add(Flag f);
  const Flag* find(std::string_view name) const;
  // Parses the flag at args[i] and moves i past it (and its value); false when
  // args[i] ends the flags.
  Result<bool> parseOne(const std::vector<std::string>& args, std::size_t& i);
  Result<void> set(const Flag& f, const std::string& name, const std::optional<std::string>& value);
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

const Error& ErrHelp();  // "flag: help requested"

}  // namespace halvo
