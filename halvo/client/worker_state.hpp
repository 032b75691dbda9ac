#pragma once
// The worker's run state as the client sees it, the supervisor's mirror.

#include <QObject>
#include <QString>

#include <optional>

namespace HalvoWorkerState {
Q_NAMESPACE
enum class WorkerState { Starting, Running, Restarting, Stopped, Unknown };
Q_ENUM_NS(WorkerState)
}  // namespace HalvoWorkerState

using WorkerState = HalvoWorkerState::WorkerState;

// "starting", "running", "restarting", "stopped" or "unknown".
QString workerStateText(WorkerState state);
// The case of one of those texts; nothing for any other text.
std::optional<WorkerState> workerStateFromText(const QString& text);
