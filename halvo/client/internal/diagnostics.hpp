#pragma once
// The app-side framework's few diagnostics: each one line on standard output,
// "halvo: " and the message, written whole and flushed at once, so that lines
// from several threads never interleave and none waits in a buffer.

#include <QString>

void halvoDiagnostic(const QString& message);
