// zuvo-sim: a simulated Mac for machines that are not Macs.
//
// A simulated Mac is a folder (the root) holding stand-ins for the six system
// tools the worker runs, at the Mac's paths, plus the machine's state. Point
// the worker at it with ZUVO_SYSTEM_ROOT=DIR. Several roots run side by side.
//
//   zuvo-sim init DIR [--lid open|closed|none]
//       Lays out DIR: usr/bin/{caffeinate,pmset,sudo,osascript},
//       usr/sbin/{ioreg,visudo}, private/etc/sudoers.d, and a fresh state (lid
//       open unless told, sleep enabled, prompt answered "give", no faults).
//       Running it again resets the state, the records and the log; rule files
//       in private/etc/sudoers.d stay.
//   zuvo-sim lid DIR open|close|none       opens or closes the lid, or takes it away
//   zuvo-sim disablesleep DIR 1|0          sets the power setting, as an administrator would
//   zuvo-sim prompt DIR give|cancel|fail|hold
//       How the administrator prompt is answered: "give" (the password is
//       given), "cancel", "fail" (a wrong password), or "hold" (the prompt
//       stays open until this is set to one of the others).
//   zuvo-sim fault DIR TOOL none|missing|hang|exit:N|signal:NAME
//       Makes a stand-in misbehave: "missing" removes it, "hang" makes it wait
//       until it is killed, "exit:N" ends it with status N, "signal:NAME" (kill,
//       term, int, hup, segv, abrt or a number) kills it; "none" mends it.
//   zuvo-sim sudoers DIR NAME [TEXT]
//       Writes TEXT (or standard input) to private/etc/sudoers.d/NAME, mode 0440.
//   zuvo-sim state DIR
//       Prints the state as one line of JSON: {"lid":"open","sleepDisabled":false,
//       "prompt":"give","promptOpen":false,"prompts":0,"sleeps":0,
//       "assertions":[{"pid":123,"display":false,"watch":120}],
//       "rules":["zuvo-501"],"faults":{"ioreg":"exit:1"}}
//       "assertions" are the caffeinates holding one now, "prompts" counts the
//       administrator prompts shown, "sleeps" the sleeps ordered with sleepnow,
//       "rules" the rule files sudo follows.
//   zuvo-sim log DIR [--clear]
//       Prints the command log: each stand-in run as one line, the tool's Mac
//       path and its arguments, shell-quoted ($'...' for line feeds).
//   zuvo-sim tool DIR NAME ARGS...          runs a stand-in (what the stand-ins exec)
//   zuvo-sim help
//
// The stand-ins:
//   caffeinate -i [-d] -w PID   holds an assertion until PID ends or it is killed.
//   ioreg -r -k AppleClamshellState -d 4
//                               the clamshell report with "AppleClamshellState" = Yes
//                               or No, or nothing without a lid.
//   pmset -g                    the settings report with SleepDisabled 1 or 0.
//   pmset -a disablesleep 1|0, pmset sleepnow
//                               only as root (through sudo); else they fail.
//   sudo -n [-l] CMD ARGS...    allowed exactly when a rule file that visudo accepts
//                               lets the calling user run CMD ARGS as root without
//                               a password (LOGIN ALL=(root) NOPASSWD: cmd args, ...);
//                               else "sudo: a password is required", exit 1.
//   visudo -cf FILE             Debian's visudo when installed, else a built-in check
//                               (ZUVO_SIM_VISUDO=builtin forces it).
//   osascript -e "on run argv" -e BODY -e "end run" TEXT
//                               only the script that writes the rule for sudo, with
//                               the prompt answered as set.
// Absolute paths given to a stand-in are Mac paths: they lie under the root.
// Any other command line is refused with a message and a non-zero exit.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/wire/json.hpp"
#include "halvo/base/platform.hpp"
#include "zuvo/stand-ins/sim_root.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace {

using namespace zuvo::sim;

constexpr std::string_view kUsage = R"(usage:
  zuvo-sim init DIR [--lid open|closed|none]   lay out a simulated Mac in DIR (fresh state)
  zuvo-sim lid DIR open|close|none             open or close the lid, or take it away
  zuvo-sim disablesleep DIR 1|0                set the power setting directly
  zuvo-sim prompt DIR give|cancel|fail|hold    how the administrator prompt is answered
  zuvo-sim fault DIR TOOL none|missing|hang|exit:N|signal:NAME
                                               make a stand-in misbehave (none mends it)
  zuvo-sim sudoers DIR NAME [TEXT]             write a rule file (TEXT or standard input), 0440
  zuvo-sim state DIR                           print the state as JSON
  zuvo-sim log DIR [--clear]                   print (or clear) the command log
  zuvo-sim tool DIR NAME ARGS...               run a stand-in
  zuvo-sim help                                this text

Use the root with ZUVO_SYSTEM_ROOT=DIR. The stand-ins are caffeinate, pmset,
sudo and osascript in DIR/usr/bin, ioreg and visudo in DIR/usr/sbin; rule files
go in DIR/private/etc/sudoers.d. The state JSON has lid, sleepDisabled, prompt,
promptOpen, prompts (prompts shown), sleeps (sleeps ordered), assertions (pid,
display, watch of each caffeinate holding one), rules (rule files sudo follows)
and faults.
)";

int usage(std::string_view problem) {
  fmt::print(stderr, "zuvo-sim: {}\n{}", problem, kUsage);
  return 2;
}

int failure(const halvo::Error& e) {
  fmt::print(stderr, "zuvo-sim: {}\n", e.text());
  return 1;
}

std::string program() {
  auto exe = halvo::platform::executablePath();
  return exe ? *exe : "zuvo-sim";
}

std::string stateJson(const SimRoot& root, const SimState& st) {
  halvo::json::Writer w;
  w.beginObject();
  w.key("lid");
  w.value(lidName(st.lid));
  w.key("sleepDisabled");
  w.value(st.sleepDisabled);
  w.key("prompt");
  w.value(promptName(st.prompt));
  w.key("promptOpen");
  w.value(!root.liveRecords("prompts").empty());
  w.key("prompts");
  w.value(static_cast<std::int64_t>(st.prompts));
  w.key("sleeps");
  w.value(static_cast<std::int64_t>(st.sleeps));
  w.key("assertions");
  w.beginArray();
  for (const auto& a : root.liveRecords("assertions")) {
    w.beginObject();
    w.key("pid");
    w.value(static_cast<std::int64_t>(a.pid));
    w.key("display");
    w.value(a.data.find("display=1") != std::string::npos);
    w.key("watch");
    std::size_t at = a.data.find("watch=");
    w.value(static_cast<std::int64_t>(at == std::string::npos ? 0 : std::atol(a.data.c_str() + at + 6)));
    w.endObject();
  }
  w.endArray();
  w.key("rules");
  w.beginArray();
  for (const auto& f : ruleFilesInForce(root)) w.value(f.substr(f.rfind('/') + 1));
  w.endArray();
  w.key("faults");
  w.beginObject();
  for (const auto& [tool, fault] : st.faults) {
    w.key(tool);
    w.value(fault);
  }
  w.endObject();
  w.endObject();
  return w.take();
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return usage("no command");
  const std::string& cmd = a[0];
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (a.size() < 2) return usage(fmt::format("{} needs the simulated Mac's folder", cmd));
  const std::string& dir = a[1];

  if (cmd == "init") {
    Lid lid = Lid::Open;
    if (a.size() == 4 && a[2] == "--lid" && parseLidName(a[3])) lid = *parseLidName(a[3]);
    else if (a.size() != 2) return usage("init DIR [--lid open|closed|none]");
    auto root = SimRoot::init(dir, lid, program());
    if (!root) return failure(root.error());
    return 0;
  }

  auto root = SimRoot::open(dir);
  if (!root) return failure(root.error());

  if (cmd == "tool") {
    if (a.size() < 3) return usage("tool DIR NAME ARGS...");
    const ToolInfo* tool = findTool(a[2]);
    if (!tool) return usage(fmt::format("no stand-in named {}", a[2]));
    return runStandIn(*root, *tool, std::vector<std::string>(a.begin() + 3, a.end()));
  }
  if (cmd == "state") {
    auto st = root->read();
    if (!st) return failure(st.error());
    fmt::print("{}\n", stateJson(*root, *st));
    return 0;
  }
  if (cmd == "log") {
    if (a.size() == 3 && a[2] == "--clear") root->clearLog();
    else if (a.size() == 2) fmt::print("{}", root->logText());
    else return usage("log DIR [--clear]");
    return 0;
  }
  if (cmd == "lid") {
    auto lid = a.size() == 3 ? parseLidName(a[2]) : std::nullopt;
    if (!lid) return usage("lid DIR open|close|none");
    auto st = root->update([&](SimState& s) { s.lid = *lid; });
    return st ? 0 : failure(st.error());
  }
  if (cmd == "disablesleep") {
    if (a.size() != 3 || (a[2] != "1" && a[2] != "0")) return usage("disablesleep DIR 1|0");
    auto st = root->update([&](SimState& s) { s.sleepDisabled = a[2] == "1"; });
    return st ? 0 : failure(st.error());
  }
  if (cmd == "prompt") {
    auto p = a.size() == 3 ? parsePromptName(a[2]) : std::nullopt;
    if (!p) return usage("prompt DIR give|cancel|fail|hold");
    auto st = root->update([&](SimState& s) { s.prompt = *p; });
    return st ? 0 : failure(st.error());
  }
  if (cmd == "fault") {
    const ToolInfo* tool = a.size() == 4 ? findTool(a[2]) : nullptr;
    auto fault = a.size() == 4 ? Fault::parse(a[3]) : std::nullopt;
    if (!tool || !fault) return usage("fault DIR TOOL none|missing|hang|exit:N|signal:NAME");
    auto st = root->update([&](SimState& s) {
      if (fault->kind == Fault::Kind::None) s.faults.erase(std::string(tool->name));
      else s.faults[std::string(tool->name)] = a[3];
    });
    if (!st) return failure(st.error());
    if (fault->kind == Fault::Kind::Missing) {
      root->removeStandIn(*tool);
    } else if (auto r = root->writeStandIn(*tool, program()); !r) {
      return failure(r.error());
    }
    return 0;
  }
  if (cmd == "sudoers") {
    if (a.size() != 3 && a.size() != 4) return usage("sudoers DIR NAME [TEXT]");
    if (a[2].empty() || a[2].find('/') != std::string::npos) return usage("a rule file's name has no \"/\"");
    std::string text = a.size() == 4 ? a[3] : std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::string path = root->hostPath(std::string(kSudoersDir) + "/" + a[2]);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return failure(halvo::Error::system("open", path, errno));
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ::chmod(path.c_str(), 0440);
    return 0;
  }
  return usage(fmt::format("unknown command {}", cmd));
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
