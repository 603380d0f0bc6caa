// The window thread's side of closing mid-update, for both programs' thread
// tests: the requests the update gate makes of the window thread, as they
// come from the worker's thread, and a gate that holds the worker at the
// first packet of one kind until the window thread has looked.
#ifndef KIT_THREADS_WINDOW_REQUESTS_H
#define KIT_THREADS_WINDOW_REQUESTS_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "RecordingShell.h"
#include "Sim.h"
#include "UpdateGate.h"

struct WindowRequestSeen {
    WindowThreadRequest request;
    std::thread::id thread;
    size_t boxesBefore;      // boxes the worker had shown by then
    size_t upperTextsBefore; // texts drawn on the upper line by then
};

// Records every request from now on; Stop ends it.
void WatchWindowRequests();
void StopWatchingWindowRequests();
std::vector<WindowRequestSeen> WindowRequestsSeen();

// The next packet of `kind` holds the worker, once the device has it, until
// ReleasePacket; WaitForPacket blocks until then.
void HoldAtPacket(sim::PacketKind kind);
void WaitForPacket();
void ReleasePacket();

#endif
