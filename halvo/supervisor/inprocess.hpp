#pragma once
// The process-wide slot for a worker compiled into this program. A supervisor
// given the slot's function as its `serve` option runs it on two in-memory
// pipes (memory_pipe.hpp) instead of starting a child process.

#include "halvo/supervisor/supervisor.hpp"

namespace halvo {

// Stores fn in the slot (an empty function clears it).
void setInProcessWorker(WorkerFunction fn);
// The slot's function, or an empty function when nothing is registered.
WorkerFunction inProcessWorker();

}  // namespace halvo
