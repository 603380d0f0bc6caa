#include "UpdateGate.h"

#include <atomic>

static std::atomic<bool> UpdateInProgress(false);

bool TryBeginUpdate() {
    bool expected = false;
    return UpdateInProgress.compare_exchange_strong(expected, true);
}

void EndUpdate() { UpdateInProgress.store(false); }

bool UpdateRunning() { return UpdateInProgress.load(); }
