#pragma once
// Reading what a bridge function returned: the one place that takes a bridge
// text, reads it, and gives it back with HalvoFree, on every path.

#include <QByteArray>

#include "halvo/client/halvo_error.hpp"

// The payload as compact JSON (empty when there is none, when it is null, or
// when the text is not one of the bridge's forms), or the failure the text
// reports; a null text is a bridge without a worker.
HalvoResult<QByteArray> unwrap(char* text);
