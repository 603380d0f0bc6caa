// Native LinkLock: a mutex, plus a watch on the rules of its use.
#include "LinkLockWatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::unique_ptr<std::mutex> lockMutex;  // present while the lock exists
std::atomic<bool> lockExists{false};
// A default id means nobody holds the lock. It is atomic because threads compare it with their own
// id without owning the mutex.
std::atomic<std::thread::id> holder{std::thread::id()};
int callsInThisHold = 0;  // touched only by the holder

// Separate from the link mutex, so a breach can be recorded whether that one is held, free or
// absent.
std::mutex breachMutex;
std::vector<std::string> breaches;

void Breach(const std::string& what) {
    std::lock_guard<std::mutex> guard(breachMutex);
    breaches.push_back(what);
}

}  // namespace

void CreateLinkLock() {
    if (lockExists.load()) Breach("LinkLock created while it exists");
    // The mutex is made before the flag is set, so a thread that sees the flag finds a mutex.
    lockMutex.reset(new std::mutex);
    lockExists.store(true);
}

void DestroyLinkLock() {
    if (!lockExists.load()) {
        Breach("LinkLock destroyed while it does not exist");
        return;
    }
    if (holder.load() != std::thread::id()) Breach("LinkLock destroyed while held");
    lockExists.store(false);
    lockMutex.reset();
}

void EnterLinkLock() {
    if (!lockExists.load()) {
        Breach("LinkLock entered while it does not exist");
        return;
    }
    // Locking a std::mutex again on its own thread is undefined, so the second entry is only
    // recorded. Holds do not nest: after Enter, Enter, Leave the lock is free, and another Leave
    // is a breach.
    if (holder.load() == std::this_thread::get_id()) {
        Breach("LinkLock entered twice by one thread");
        return;
    }
    lockMutex->lock();
    holder.store(std::this_thread::get_id());
    callsInThisHold = 0;
}

void LeaveLinkLock() {
    if (!lockExists.load() || holder.load() != std::this_thread::get_id()) {
        Breach("LinkLock left by a thread that does not hold it");
        return;
    }
    // Cleared while the mutex is still owned; after the unlock this could wipe out the id of the
    // next holder.
    holder.store(std::thread::id());
    lockMutex->unlock();
}

bool LinkLockExists() { return lockExists.load(); }

bool LinkLockHeldByThisThread() { return holder.load() == std::this_thread::get_id(); }

void NoteLibraryCall(const char* operation) {
    if (!lockExists.load()) {
        Breach(std::string(operation) + " called while the LinkLock does not exist");
        return;
    }
    if (!LinkLockHeldByThisThread()) {
        Breach(std::string(operation) + " called without holding the LinkLock");
        return;
    }
    // Reached only by the holder, so the plain counter needs no atomic. The first call makes it 1;
    // the second makes it 2 and is recorded, as is each later one until the next Enter.
    if (++callsInThisHold > 1) Breach(std::string(operation) + " called as a second call inside one hold");
}

void NoteBlockingStep(const char* what) {
    if (LinkLockHeldByThisThread()) Breach(std::string("LinkLock held across ") + what);
}

std::vector<std::string> TakeLinkLockBreaches() {
    std::lock_guard<std::mutex> guard(breachMutex);
    std::vector<std::string> taken;
    // Swapping under the guard means a breach noted meanwhile lands in this batch or the next,
    // never in both.
    taken.swap(breaches);
    return taken;
}
