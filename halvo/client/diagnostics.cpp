/*
 * Writes the message as one UTF-8 line to standard output, flushed at once even into a pipe.
 */
#include "halvo/client/internal/diagnostics.hpp"

#include <QByteArray>

#include <cstdio>

void halvoDiagnostic(const QString& message) {
  const QByteArray line = "halvo: " + message.toUtf8() + "\n";
  (void)std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
  (void)std::fflush(stdout);
}
