// The exchange both programs make with the device, one library call at a
// time, each inside the LinkLock (usb/UsbBridgeLibrary.h); the waits between
// them pause instead of spinning, and read the clock of the services seam.
#include "BridgeLink.h"

#include <stdio.h>

#include "LinkLock.h"
#include "Services.h"

namespace {

// Rounds of query and read the drop before a packet makes at most: a read
// that brings fewer bytes than wait is tried again, a few times.
const int DropRoundsAllowed = 4;

// Bytes read in one drop read at most.
const uint32_t DropChunkBytes = 64;

uint32_t ElapsedMs(uint32_t startMs) { return static_cast<uint32_t>(TickCount() - startMs); }

// Bytes in the queue that no wait of this exchange asked for: dropped before
// a packet is written, and beyond a reply they make the exchange ambiguous.
bool Stray(uint32_t bytes) { return bytes != 0; }

// Waits until at least `count` bytes are waiting or `boundMs` have passed,
// pausing before each query (`pauseFirst`: the first too, for a reply that
// cannot be there the moment its packet has gone).
// The clock is read before each query, so the last query is always asked
// after the bound is over: a thread held off the processor between a query
// and the clock still sees bytes that came in time. Elapsed time is an
// unsigned tick difference, so the counter's wrap does no harm.
LinkResult WaitFor(BridgeLink& link, uint32_t count, uint32_t boundMs, bool pauseFirst, uint32_t* waiting) {
    *waiting = 0;
    const uint32_t startMs = TickCount();
    for (bool first = true;; first = false) {
        if (pauseFirst || !first) Pause(link.policy.pollPauseMs);
        const bool over = ElapsedMs(startMs) >= boundMs;
        uint32_t queueStatus = 0;
        if (UsbBridgeLibrary::QueryReceiveQueue(link.handle, waiting, &queueStatus) != 0) return LinkQueryFailed;
        if (*waiting >= count) return LinkReplied;
        if (over) return LinkTimedOut;
    }
}

// Reads and drops whatever waits; adds what it dropped to `dropped`.
LinkResult DropWaiting(BridgeLink& link, uint32_t& dropped) {
    for (int round = 0; round < DropRoundsAllowed; ++round) {
        uint32_t waiting = 0;
        uint32_t queueStatus = 0;
        if (UsbBridgeLibrary::QueryReceiveQueue(link.handle, &waiting, &queueStatus) != 0) return LinkQueryFailed;
        if (!Stray(waiting)) return LinkReplied;
        uint8_t bytes[DropChunkBytes];
        const uint32_t ask = waiting < DropChunkBytes ? waiting : DropChunkBytes;
        uint32_t got = 0;
        if (UsbBridgeLibrary::ReadDevice(link.handle, bytes, ask, &got) != 0) return LinkReadFailed;
        dropped += got <= ask ? got : ask;
    }
    return LinkReplied;
}

// Notes bytes dropped before a packet in the run's count and on standard output.
void NoteDropped(BridgeLink& link, uint32_t dropped) {
    link.droppedBeforeLast = dropped;
    if (dropped == 0) return;
    link.droppedBytes += dropped;
    char line[64];
    snprintf(line, sizeof line, "Bytes dropped before a packet: %u\n", static_cast<unsigned>(dropped));
    WriteStandardOutput(line);
}

// An exchange that found more bytes than its reply: nothing of it is taken,
// everything waiting is dropped, and whatever else is still on its way will
// be dropped before a later packet.
LinkResult Level(BridgeLink& link) {
    uint32_t dropped = 0;
    DropWaiting(link, dropped);
    NoteDropped(link, dropped);
    link.owedBytes = 0;
    link.lateReplyPossible = true;
    return LinkAmbiguous;
}

}  // namespace

BridgeLink MakeLink(const LinkPolicy& policy) {
    BridgeLink link;
    link.policy = policy;
    return link;
}

void MakeLinkLock(BridgeLink& link) {
    CreateLinkLock();
    link.lockMade = true;
}

void ForgetDevice(BridgeLink& link) {
    link.handle = NoDeviceHandle;
    link.owedBytes = 0;
    link.lateReplyPossible = false;
}

void EndLinkLock(BridgeLink& link) {
    ForgetDevice(link);
    if (link.lockMade) DestroyLinkLock();
    link.lockMade = false;
}

LinkResult SendPacket(BridgeLink& link, const uint8_t* packet, uint32_t length) {
    link.droppedBeforeLast = 0;
    if (link.handle == NoDeviceHandle) return LinkNoDevice;
    // A reply an earlier packet still owes is given its time first, so that
    // it is dropped here rather than taken by this packet's wait.
    if (link.owedBytes != 0) {
        uint32_t waiting = 0;
        const LinkResult owed = WaitFor(link, link.owedBytes, link.policy.owedReplyWaitMs, false, &waiting);
        link.lateReplyPossible = owed != LinkReplied;
        link.owedBytes = 0;
    }
    uint32_t dropped = 0;
    const LinkResult drop = DropWaiting(link, dropped);
    NoteDropped(link, dropped);
    if (drop != LinkReplied) return drop;

    uint32_t written = 0;
    if (UsbBridgeLibrary::WriteDevice(link.handle, packet, length, &written) != 0) return LinkSendFailed;
    return LinkReplied;
}

LinkResult AwaitReply(BridgeLink& link, uint8_t* reply, uint32_t count, bool last, uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (link.handle == NoDeviceHandle) return LinkNoDevice;
    uint32_t waiting = 0;
    const LinkResult wait = WaitFor(link, count, link.policy.replyBoundMs, true, &waiting);
    if (wait != LinkReplied) {
        // The reply may still come: it is owed, and dropped before the next packet.
        link.owedBytes += count;
        return wait;
    }
    uint32_t got = 0;
    if (UsbBridgeLibrary::ReadDevice(link.handle, reply, count, &got) != 0) {
        link.owedBytes += count;
        return LinkReadFailed;
    }
    if (bytesRead) *bytesRead = got;
    if (got < count) {
        link.owedBytes += count - got;
        return LinkShortRead;
    }
    if (last) {
        // A byte that came with the reply, or right behind it, may have been
        // the reply itself: the bytes just read are not to be trusted.
        uint32_t behind = 0;
        uint32_t queueStatus = 0;
        if (UsbBridgeLibrary::QueryReceiveQueue(link.handle, &behind, &queueStatus) != 0) return LinkQueryFailed;
        if (Stray(waiting - count) || Stray(behind)) return Level(link);
    }
    return LinkReplied;
}

LinkResult Exchange(BridgeLink& link, const uint8_t* packet, uint32_t length, uint8_t* reply, uint32_t count,
                    uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    const LinkResult sent = SendPacket(link, packet, length);
    if (sent != LinkReplied) return sent;
    return AwaitReply(link, reply, count, true, bytesRead);
}

LinkResult AwaitUnread(BridgeLink& link, uint32_t count) {
    if (link.handle == NoDeviceHandle) return LinkNoDevice;
    uint32_t waiting = 0;
    const LinkResult wait = WaitFor(link, count, link.policy.replyBoundMs, true, &waiting);
    link.owedBytes = 0;
    return wait;
}

void OweReplies(BridgeLink& link, uint32_t count) {
    if (link.handle != NoDeviceHandle) link.owedBytes += count;
}

void ReplyRejected(BridgeLink& link, uint32_t count) {
    if (link.handle != NoDeviceHandle && link.lateReplyPossible) link.owedBytes = count;
}
