#pragma once
// Reading what a bridge function returned: the one place that takes a bridge
// text, reads it, and gives it back with HalvoFree, on every path.

#include <QByteArray>

#include "halvo/client/halvo_error.hpp"
#include "halvo/client/json_value.hpp"

// The payload, read once with the rest of the text (nothing when there is
// none, when it is null, or when the text is not one of the bridge's forms),
// or the failure the text reports; a null text is a bridge without a worker.
HalvoResult<HalvoPayload> unwrapPayload(char* text);
// The same payload as compact JSON, empty for nothing.
HalvoResult<QByteArray> unwrap(char* text);
