#include <fmt/format.h>

#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"
#include "zuvo/stand-ins/sudoers.hpp"

namespace zuvo::sim {

// visudo -cf FILE: exit 0 exactly when FILE is a valid sudoers file.
int visudo(const SimRoot& root, const std::vector<std::string>& args) {
  std::string file;
  if (args.size() == 2 && args[0] == "-cf") file = args[1];
  else if (args.size() == 3 && args[0] == "-c" && args[1] == "-f") file = args[2];
  else {
    fmt::print(stderr, "visudo: the simulated Mac understands only \"visudo -cf FILE\", not: visudo {}\n",
               shellLine(args));
    return 1;
  }
  auto check = checkSudoersFile(root.hostPath(file));
  // The checker saw the file under the root; the caller knows it by its Mac path.
  fmt::print("{}", root.macText(check.out));
  fmt::print(stderr, "{}", root.macText(check.err));
  return check.status;
}

}  // namespace zuvo::sim
