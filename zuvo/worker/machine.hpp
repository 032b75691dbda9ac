#pragma once
// Which machine the worker acts on. It decides the wording of every sentence
// the worker writes (texts.hpp) and is part of the status, so the app speaks
// of the same machine.

#include "zuvo/contract/status_contract.hpp"

namespace zuvo {

// A Mac (or the simulated one), or a Linux machine through logind; the
// status's named value "machine".
using Machine = contract::Machine;

}  // namespace zuvo
