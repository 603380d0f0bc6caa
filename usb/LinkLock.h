// The one process-wide lock around every call into the USB bridge library.
// A critical section on Windows, a mutex natively. It exists only between
// CreateLinkLock and DestroyLinkLock; who creates and destroys it is up to
// each program's update logic.
#ifndef KIT_LINK_LOCK_H
#define KIT_LINK_LOCK_H

void CreateLinkLock();
void DestroyLinkLock();
void EnterLinkLock();
void LeaveLinkLock();

#if !defined(_WIN32)
// Native builds watch the lock's rules and record every breach, so tests can
// check them: a library call while the lock does not exist or is not held by
// the calling thread, a second library call inside one hold, and the lock held
// across a pause or a message box (native/LinkLock.cpp).
#include <string>
#include <vector>

bool LinkLockExists();
bool LinkLockHeldByThisThread();
// Called by the native library binding at the start of every library call.
void NoteLibraryCall(const char* operation);
// Called by the native pause and message-box fakes.
void NoteBlockingStep(const char* what);
// Breaches recorded since the last call, in order; clears the record.
std::vector<std::string> TakeLinkLockBreaches();
#endif

#endif
