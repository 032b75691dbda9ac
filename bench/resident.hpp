#pragma once
// The probes' measure of memory: what a process holds in RAM now, and the
// most address space it has had.

#include <fstream>
#include <string>
#include <string_view>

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

// VmPeak of process pid: the most address space it has had, in KiB.
inline long peakAddressSpaceKiB(int pid) { return statusKiB("/proc/" + std::to_string(pid) + "/status", "VmPeak"); }

}  // namespace bench
