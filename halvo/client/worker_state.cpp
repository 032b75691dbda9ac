/*
 * Translates worker states to texts and back by scanning one table, so a new state needs a single
 * row to work in both directions.
 */
#include "halvo/client/worker_state.hpp"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<WorkerState, const char*>, 5> kTexts{{
    {WorkerState::Starting, "starting"},
    {WorkerState::Running, "running"},
    {WorkerState::Restarting, "restarting"},
    {WorkerState::Stopped, "stopped"},
    {WorkerState::Unknown, "unknown"},
}};

}  // namespace

QString workerStateText(WorkerState state) {
  for (const auto& [s, text] : kTexts)
    if (s == state) return QString::fromLatin1(text);
  // Reached only by a value without a row, such as an out-of-range cast.
  return QStringLiteral("unknown");
}

std::optional<WorkerState> workerStateFromText(const QString& text) {
  for (const auto& [s, t] : kTexts)
    if (text == QLatin1String(t)) return s;
  return std::nullopt;
}
