/*
 * Records what the gate asks of the window thread, and stops the worker at one chosen packet.
 * HoldAtPacket arms the stop, WaitForPacket blocks until the worker is in it, and ReleasePacket
 * lets it go on, in that order. One mutex guards the recorded requests and the state of the stop.
 */
#include "WindowRequests.h"

namespace {

std::mutex mutex;
std::condition_variable changed;
std::vector<WindowRequestSeen> seen;

enum PacketHold { NotHolding, WaitingForPacket, HoldingPacket };
PacketHold hold = NotHolding;
sim::PacketKind holdKind = sim::PacketKindCount;

void Note(WindowThreadRequest request) {
    WindowRequestSeen entry{request, std::this_thread::get_id(), fake::EventsOf(fake::BoxEvent).size(),
                            fake::DrawnTexts(UpperStatusLine).size()};
    std::lock_guard<std::mutex> guard(mutex);
    seen.push_back(entry);
}

void AtRecordEntry(const sim::RecordEntry& entry) {
    std::unique_lock<std::mutex> lock(mutex);
    if (hold != WaitingForPacket || entry.what != sim::EntryPacket || entry.kind != holdKind) return;
    hold = HoldingPacket;
    changed.notify_all();
    // Waiting gives up the mutex, so the window thread can get in to look and to release.
    changed.wait(lock, [] { return hold != HoldingPacket; });
}

}  // namespace

void WatchWindowRequests() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        seen.clear();
    }
    SetWindowThreadRequests(Note);
}

void StopWatchingWindowRequests() {
    SetWindowThreadRequests(nullptr);
    sim::SetRecordSink(nullptr);
}

std::vector<WindowRequestSeen> WindowRequestsSeen() {
    std::lock_guard<std::mutex> guard(mutex);
    return seen;
}

void HoldAtPacket(sim::PacketKind kind) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        hold = WaitingForPacket;
        holdKind = kind;
    }
    sim::SetRecordSink(AtRecordEntry);
}

void WaitForPacket() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return hold == HoldingPacket; });
}

void ReleasePacket() {
    std::lock_guard<std::mutex> guard(mutex);
    // Not WaitingForPacket: later packets of the same kind pass until HoldAtPacket arms the stop
    // again.
    hold = NotHolding;
    changed.notify_all();
}
