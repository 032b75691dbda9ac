// zuvo-sim: a simulated Mac for machines that are not Macs.
//
// A simulated Mac is a folder (the root) holding stand-ins for the six system
// tools the worker runs, at the Mac's paths, plus the machine's state. Point
// the worker at it with ZUVO_SYSTEM_ROOT=DIR. Several roots run side by side.
//
//   zuvo-sim init DIR [--lid open|closed|none]
//       Lays out DIR: usr/bin/{caffeinate,pmset,sudo,osascript},
//       usr/sbin/{ioreg,visudo}, private/etc/sudoers.d, and a fresh state (lid
//       open unless told, sleep enabled, prompt answered "give", on AC power
//       without a battery, no CPU speed limit, no faults).
//       Running it again resets the state, the records and the log; rule files
//       in private/etc/sudoers.d stay.
//   zuvo-sim lid DIR open|close|none       opens or closes the lid, or takes it away
//   zuvo-sim disablesleep DIR 1|0          sets the power setting, as an administrator would
//   zuvo-sim prompt DIR give|cancel|fail|hold
//       How the administrator prompt is answered: "give" (the password is
//       given), "cancel", "fail" (a wrong password), or "hold" (the prompt
//       stays open until this is set to one of the others).
//   zuvo-sim sleepnow DIR allow|refuse
//       Whether pmset sleepnow puts the Mac to sleep or fails ("refuse").
//   zuvo-sim power DIR ac|battery|ups      where the Mac draws its power from (pmset -g batt)
//   zuvo-sim battery DIR PERCENT|none
//       The internal battery's charge, 0 to 100, or no battery at all.
//   zuvo-sim speedlimit DIR PERCENT|none
//       The CPU speed limit pmset -g therm tells of, 0 to 100, or none (the Mac
//       is not held back, and pmset -g therm prints only its notes).
//   zuvo-sim fault DIR TOOL none|missing|hang|delay:Nms|exit:N|signal:NAME
//       Makes a stand-in misbehave: "missing" removes it, "hang" makes it wait
//       until it is killed, "delay:Nms" (or "delay:Ns") makes it wait that long
//       before it does its work, "exit:N" ends it with status N, "signal:NAME"
//       (kill, term, int, hup, segv, abrt or a number) kills it; "none" mends it.
//   zuvo-sim sudoers DIR NAME [TEXT]
//       Writes TEXT (or standard input) to private/etc/sudoers.d/NAME, mode 0440.
//   zuvo-sim state DIR
//       Prints the state as one line of JSON: {"lid":"open","sleepDisabled":false,
//       "prompt":"give","promptOpen":false,"sleepNow":"allow","prompts":0,"sleeps":0,
//       "power":"ac","battery":-1,"speedLimit":-1,"assertions":[{"pid":123,"display":false,"watch":120}],
//       "rules":["zuvo-501"],"faults":{"ioreg":"exit:1"}}
//       "assertions" are the caffeinates holding one now, "prompts" counts the
//       administrator prompts shown, "sleeps" the sleeps ordered with sleepnow,
//       "rules" the rule files sudo follows; "battery" and "speedLimit" are -1
//       where there is none.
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
//   pmset -g batt               "Now drawing from 'AC Power'" (or 'Battery Power', 'UPS
//                               Power'), then the battery's line if there is one: on
//                               battery "42%; discharging; 3:30 remaining", else
//                               "100%; charged", "80%; AC attached; not charging" (80 to
//                               99) or "42%; charging; (no estimate)" (below 80).
//   pmset -g therm              the three "Note: No ... has been recorded" lines, or, with
//                               a speed limit set, two of them and the CPU Power notify
//                               block with its CPU_Speed_Limit line.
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


#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/platform.hpp"
#include "halvo/base/files.hpp"
#include "halvo/wire/json.hpp"
#include "zuvo/stand-ins/sim_root.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace {

using namespace zuvo::sim;

constexpr std::string_view kUsage = R"(usage:
  zuvo-sim init DIR [--lid open|closed|none]   lay out a simulated Mac in DIR (fresh state)
  zuvo-sim lid DIR open|close|none             open or close the lid, or take it away
  zuvo-sim disablesleep DIR 1|0                set the power setting directly
  zuvo-sim prompt DIR give|cancel|fail|hold    how the administrator prompt is answered
  zuvo-sim sleepnow DIR allow|refuse           whether pmset sleepnow sleeps or fails
  zuvo-sim power DIR ac|battery|ups            where the power comes from (pmset -g batt)
  zuvo-sim battery DIR PERCENT|none            the battery's charge, or no battery
  zuvo-sim speedlimit DIR PERCENT|none         the CPU speed limit of pmset -g therm, or none
  zuvo-sim fault DIR TOOL none|missing|hang|delay:Nms|exit:N|signal:NAME
                                               make a stand-in misbehave (none mends it);
                                               delay:Nms (or Ns) makes it slow: it waits
                                               that long before it does its work
  zuvo-sim sudoers DIR NAME [TEXT]             write a rule file (TEXT or standard input), 0440
  zuvo-sim state DIR                           print the state as JSON
  zuvo-sim log DIR [--clear]                   print (or clear) the command log
  zuvo-sim tool DIR NAME ARGS...               run a stand-in
  zuvo-sim help                                this text

Use the root with ZUVO_SYSTEM_ROOT=DIR. The stand-ins are caffeinate, pmset,
sudo and osascript in DIR/usr/bin, ioreg and visudo in DIR/usr/sbin; rule files
go in DIR/private/etc/sudoers.d. The state JSON has lid, sleepDisabled, prompt,
promptOpen, sleepNow, prompts (prompts shown), sleeps (sleeps ordered), power,
battery and speedLimit (-1 where there is none), assertions (pid, display, watch of
each caffeinate holding one), rules (rule files sudo follows) and faults.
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
  w.key("sleepNow");
  w.value(sleepNowName(st.sleepNow));
  w.key("prompts");
  w.value(static_cast<std::int64_t>(st.prompts));
  w.key("sleeps");
  w.value(static_cast<std::int64_t>(st.sleeps));
  w.key("power");
  w.value(sourceName(st.source));
  w.key("battery");
  w.value(static_cast<std::int64_t>(st.battery));
  w.key("speedLimit");
  w.value(static_cast<std::int64_t>(st.speedLimit));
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

// The arguments of one command: the simulated Mac's folder and what follows it.
struct Invocation {
  std::string dir;
  std::vector<std::string> args;
};

int init(const Invocation& in) {
  Lid lid = Lid::Open;
  const auto& a = in.args;
  if (a.size() == 2 && a[0] == "--lid" && parseLidName(a[1])) lid = *parseLidName(a[1]);
  else if (!a.empty()) return usage("init DIR [--lid open|closed|none]");
  auto root = SimRoot::init(in.dir, lid, program());
  return root ? 0 : failure(root.error());
}

int tool(const SimRoot& root, const Invocation& in) {
  if (in.args.empty()) return usage("tool DIR NAME ARGS...");
  const ToolInfo* tool = findTool(in.args[0]);
  if (!tool) return usage(fmt::format("no stand-in named {}", in.args[0]));
  return runStandIn(root, *tool, std::vector<std::string>(in.args.begin() + 1, in.args.end()));
}

int state(const SimRoot& root, const Invocation& in) {
  if (!in.args.empty()) return usage("state DIR");
  auto st = root.read();
  if (!st) return failure(st.error());
  fmt::print("{}\n", stateJson(root, *st));
  return 0;
}

int log(const SimRoot& root, const Invocation& in) {
  if (in.args == std::vector<std::string>{"--clear"}) root.clearLog();
  else if (in.args.empty()) fmt::print("{}", root.logText());
  else return usage("log DIR [--clear]");
  return 0;
}

int changed(const halvo::Result<SimState>& st) { return st ? 0 : failure(st.error()); }

int lid(const SimRoot& root, const Invocation& in) {
  auto lid = in.args.size() == 1 ? parseLidName(in.args[0]) : std::nullopt;
  if (!lid) return usage("lid DIR open|close|none");
  return changed(root.update([&](SimState& s) { s.lid = *lid; }));
}

int disableSleep(const SimRoot& root, const Invocation& in) {
  if (in.args.size() != 1 || (in.args[0] != "1" && in.args[0] != "0")) return usage("disablesleep DIR 1|0");
  return changed(root.update([&](SimState& s) { s.sleepDisabled = in.args[0] == "1"; }));
}

int prompt(const SimRoot& root, const Invocation& in) {
  auto p = in.args.size() == 1 ? parsePromptName(in.args[0]) : std::nullopt;
  if (!p) return usage("prompt DIR give|cancel|fail|hold");
  return changed(root.update([&](SimState& s) { s.prompt = *p; }));
}

int sleepNow(const SimRoot& root, const Invocation& in) {
  auto n = in.args.size() == 1 ? parseSleepNowName(in.args[0]) : std::nullopt;
  if (!n) return usage("sleepnow DIR allow|refuse");
  return changed(root.update([&](SimState& s) { s.sleepNow = *n; }));
}

int power(const SimRoot& root, const Invocation& in) {
  auto p = in.args.size() == 1 ? parseSourceName(in.args[0]) : std::nullopt;
  if (!p) return usage("power DIR ac|battery|ups");
  return changed(root.update([&](SimState& s) { s.source = *p; }));
}

int battery(const SimRoot& root, const Invocation& in) {
  auto b = in.args.size() == 1 ? parsePercentName(in.args[0]) : std::nullopt;
  if (!b) return usage("battery DIR PERCENT|none (0 to 100)");
  return changed(root.update([&](SimState& s) { s.battery = *b; }));
}

int speedLimit(const SimRoot& root, const Invocation& in) {
  auto l = in.args.size() == 1 ? parsePercentName(in.args[0]) : std::nullopt;
  if (!l) return usage("speedlimit DIR PERCENT|none (0 to 100)");
  return changed(root.update([&](SimState& s) { s.speedLimit = *l; }));
}

int fault(const SimRoot& root, const Invocation& in) {
  const ToolInfo* tool = in.args.size() == 2 ? findTool(in.args[0]) : nullptr;
  auto fault = in.args.size() == 2 ? Fault::parse(in.args[1]) : std::nullopt;
  if (!tool || !fault) return usage("fault DIR TOOL none|missing|hang|delay:Nms|exit:N|signal:NAME");
  auto st = root.update([&](SimState& s) {
    if (fault->kind == Fault::Kind::None) s.faults.erase(std::string(tool->name));
    else s.faults[std::string(tool->name)] = in.args[1];
  });
  if (!st) return failure(st.error());
  if (fault->kind == Fault::Kind::Missing) {
    root.removeStandIn(*tool);
  } else if (auto r = root.writeStandIn(*tool, program()); !r) {
    return failure(r.error());
  }
  return 0;
}

int sudoers(const SimRoot& root, const Invocation& in) {
  const auto& a = in.args;
  if (a.size() != 1 && a.size() != 2) return usage("sudoers DIR NAME [TEXT]");
  if (a[0].empty() || a[0].find('/') != std::string::npos) return usage("a rule file's name has no \"/\"");
  std::string text = a.size() == 2 ? a[1] : std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::string path = root.hostPath(std::string(kSudoersDir) + "/" + a[0]);
  if (auto r = halvo::writeFile(path, text, 0440); !r) return failure(r.error());
  return 0;
}

// The commands that work on a simulated Mac made by init.
struct Command {
  std::string_view name;
  int (*handle)(const SimRoot& root, const Invocation& in);
};
constexpr Command kCommands[] = {
    {"tool", tool},
    {"state", state},
    {"log", log},
    {"lid", lid},
    {"disablesleep", disableSleep},
    {"prompt", prompt},
    {"sleepnow", sleepNow},
    {"power", power},
    {"battery", battery},
    {"speedlimit", speedLimit},
    {"fault", fault},
    {"sudoers", sudoers},
};

int run(const std::vector<std::string>& a) {
  if (a.empty()) return usage("no command");
  const std::string& cmd = a[0];
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (a.size() < 2) return usage(fmt::format("{} needs the simulated Mac's folder", cmd));
  Invocation in{a[1], std::vector<std::string>(a.begin() + 2, a.end())};
  if (cmd == "init") return init(in);
  for (const auto& c : kCommands) {
    if (c.name != cmd) continue;
    auto root = SimRoot::open(in.dir);
    if (!root) return failure(root.error());
    return c.handle(*root, in);
  }
  return usage(fmt::format("unknown command {}", cmd));
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
