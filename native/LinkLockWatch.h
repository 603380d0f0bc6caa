// The native LinkLock's watch on the rules of its use (native/LinkLock.cpp),
// for the native tests, benchmarks and the fault campaign; Windows builds have
// no such thing. Every breach is recorded: a library call while the lock does
// not exist or is not held by the calling thread, a second library call inside
// one hold, and the lock held across a pause or a message box.
#ifndef KIT_NATIVE_LINK_LOCK_WATCH_H
#define KIT_NATIVE_LINK_LOCK_WATCH_H

#include <string>
#include <vector>

#include "LinkLock.h"

bool LinkLockExists();
bool LinkLockHeldByThisThread();
// Called by the native library binding at the start of every library call.
void NoteLibraryCall(const char* operation);
// Called by the native pause and message-box fakes.
void NoteBlockingStep(const char* what);
// Breaches recorded since the last call, in order; clears the record.
std::vector<std::string> TakeLinkLockBreaches();

#endif
