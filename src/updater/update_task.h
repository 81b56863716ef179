// The background update: at most one at a time (the in-progress mark), run by two replaceable
// routines, the update itself and the restart into the new version.
#pragma once

#include <functional>
#include <string>

#include "util/error.h"

namespace vuzel {

// Sets the process-wide in-progress mark; false when it was set already.
bool TryMarkUpdateInProgress();
void ClearUpdateInProgress();

// Starts the update task for `baseURL`; the caller holds the mark, which the task clears on every
// way out while the process still runs. Failures are only logged: the caller has answered.
void StartUpdateTask(std::string baseURL);

using UpdateRoutine = std::function<Status(const std::string& baseURL)>;
using RestartRoutine = std::function<void()>;
// Replaces the routines (ApplyUpdate with the detected install folder, and the restart hook);
// an empty function restores the default.
void SetUpdateRoutines(UpdateRoutine update, RestartRoutine restart);

}  // namespace vuzel
