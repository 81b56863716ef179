// The background update: at most one at a time (the in-progress mark), run by two replaceable
// routines, the update itself and the restart into the new version.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "updater/deploy.h"

namespace vuzel {

// Sets the process-wide in-progress mark; false when it was set already.
bool TryMarkUpdateInProgress();
void ClearUpdateInProgress();

// Starts the update task for `baseURL`; the caller holds the mark, which the task clears on every
// way out while the process still runs. Failures are only logged: the caller has answered. The
// previous files are removed once the new version listens, and put back when it does not.
void StartUpdateTask(std::string baseURL, std::string runningVersion);

using UpdateRoutine = std::function<Result<Deployment>(const std::string& baseURL)>;
// Returns only when no new process took over (with why); runs `handedOver` once one has.
using RestartRoutine = std::function<Status(const std::function<void()>& handedOver)>;
// Replaces the routines (ApplyUpdate with the running version and the detected install folder,
// and RestartProcess); an empty function restores the default.
void SetUpdateRoutines(UpdateRoutine update, RestartRoutine restart);

}  // namespace vuzel
