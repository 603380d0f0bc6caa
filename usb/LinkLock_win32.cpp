/*
 * Maps the four lock calls onto one static critical section, which its owning thread may re-enter.
 */
#include "LinkLock.h"

#include <windows.h>

static CRITICAL_SECTION LinkLockSection;

void CreateLinkLock() { InitializeCriticalSection(&LinkLockSection); }
void DestroyLinkLock() { DeleteCriticalSection(&LinkLockSection); }
void EnterLinkLock() { EnterCriticalSection(&LinkLockSection); }
void LeaveLinkLock() { LeaveCriticalSection(&LinkLockSection); }
