#pragma once
// The hold: a caffeinate child that keeps the Mac from idle sleep for as long
// as it runs, and ends by itself when the worker ends.

#include <functional>

#include "halvo/base/failures.hpp"

namespace zuvo {

enum class DisplayChoice { MaySleep, KeepOn };

// Ends a hold. Copies share one body, which runs at most once however often and
// from however many tasks it is called: it kills the caffeinate process and
// reaps it.
using Release = std::function<void()>;

// Starts /usr/bin/caffeinate -i [-d] -w <this process's id>, without waiting
// for it. The returned release ends it.
halvo::Result<Release> holdAwake(DisplayChoice display);

}  // namespace zuvo
