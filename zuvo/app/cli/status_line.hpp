#pragma once
// The one line `zuvo status` says: the switch, then what else keeps the
// machine awake, then any problem, each as a person would read it, e.g.
// "On until 14:30, lid open only, display may turn off." or "Off. Kept awake
// while `make -j8` runs."

#include <string>

#include "halvo/wire/json.hpp"

namespace zuvo::cli {

// The line for a status record as the worker writes it; keys it lacks read as
// the worker's blank values.
std::string statusLine(const halvo::json::Value& status);

}  // namespace zuvo::cli
