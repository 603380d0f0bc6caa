// The one process-wide lock around every call into the USB bridge library.
// A critical section on Windows, a mutex natively. It exists only between
// CreateLinkLock and DestroyLinkLock; who creates and destroys it is up to
// each program's update logic. Natively the lock also watches the rules of
// its use, for the tests (native/LinkLockWatch.h).
#ifndef KIT_LINK_LOCK_H
#define KIT_LINK_LOCK_H

void CreateLinkLock();
void DestroyLinkLock();
void EnterLinkLock();
void LeaveLinkLock();

#endif
