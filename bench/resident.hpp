#pragma once
// The probes' measure of memory: what the process holds in RAM now.

#include <fstream>
#include <string>

namespace bench {

// VmRSS of /proc/self/status, in KiB; 0 when it cannot be read.
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace bench
