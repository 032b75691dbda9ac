#pragma once
// The probes' measure of memory: what a process holds in RAM now, the most
// address space it has had, and where its resident pages are, mapping by
// mapping (/proc/PID/smaps).

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A "Key:" line of a /proc/PID/status file, in KiB; 0 when it cannot be read.
inline long statusKiB(const std::string& statusFile, std::string_view key) {
  std::ifstream status(statusFile);
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name.size() == key.size() + 1 && name.starts_with(key) && name.back() == ':') {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// VmRSS of /proc/self/status, in KiB; 0 when it cannot be read.
inline long residentKiB() { return statusKiB("/proc/self/status", "VmRSS"); }

// VmRSS of process pid, in KiB; 0 when it cannot be read.
inline long residentKiB(int pid) { return statusKiB("/proc/" + std::to_string(pid) + "/status", "VmRSS"); }

// VmPeak of process pid: the most address space it has had, in KiB.
inline long peakAddressSpaceKiB(int pid) { return statusKiB("/proc/" + std::to_string(pid) + "/status", "VmPeak"); }

// One mapping of /proc/PID/smaps: its address range, permissions, what it
// maps (a file's path, "[heap]", "[stack]", or "" for anonymous memory) and
// its resident KiB.
struct Mapping {
  unsigned long start = 0, end = 0;
  std::string perms, name;
  long rssKiB = 0;
};

inline std::vector<Mapping> mappingsOf(int pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Mapping> out;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int nameAt = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &nameAt) >= 3 && nameAt > 0) {
      out.push_back({start, end, perms, line.substr(static_cast<std::size_t>(nameAt)), 0});
    } else if (line.starts_with("Rss:") && !out.empty()) {
      out.back().rssKiB = std::stol(line.substr(4));
    }
  }
  return out;
}

// Resident KiB by what holds them: each mapped file by its name, the heap, the
// main thread's stack, the other threads' stacks (anonymous memory right
// above a guard page), malloc's arenas (anonymous memory right below the rest
// of their reservation) and other anonymous memory.
inline std::map<std::string, long> residentByHolder(int pid) {
  const std::vector<Mapping> maps = mappingsOf(pid);
  std::map<std::string, long> by;
  for (std::size_t i = 0; i < maps.size(); i++) {
    const Mapping& m = maps[i];
    if (m.rssKiB == 0) continue;
    std::string holder = m.name;
    if (!holder.empty() && holder.front() == '/') {
      holder = holder.substr(holder.rfind('/') + 1);
    } else if (holder.empty()) {
      const bool afterGuard = i > 0 && maps[i - 1].end == m.start && maps[i - 1].perms.starts_with("---");
      const bool beforeReserve = i + 1 < maps.size() && maps[i + 1].start == m.end && maps[i + 1].perms.starts_with("---");
      holder = afterGuard ? "[thread stacks]" : beforeReserve ? "[malloc arenas]" : "[other anonymous]";
    }
    by[holder] += m.rssKiB;
  }
  return by;
}

}  // namespace bench
