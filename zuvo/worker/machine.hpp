#pragma once
// Which machine the worker acts on. It decides the wording of every sentence
// the worker writes (texts.hpp) and is part of the status, so the app speaks
// of the same machine.

namespace zuvo {

// A Mac (or the simulated one), or a Linux machine through logind.
enum class Machine { Mac, Linux };

}  // namespace zuvo
