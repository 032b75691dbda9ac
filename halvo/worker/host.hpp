#pragma once
// Host mode: any worker program started with HALVO_HOST set runs a supervised
// copy of itself and relays envelopes between its own standard input and
// output and that copy.

namespace halvo {

// Whether HALVO_HOST is set to a non-empty value.
bool hosting();
// Runs host mode and ends the process; never returns.
[[noreturn]] void host();

}  // namespace halvo
