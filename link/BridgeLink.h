// The one link of both programs to the device's USB bridge: the handle, the
// LinkLock, what the device still owes, and the program's policy, in one
// value that every command is given. Each exchange takes its own packet's
// reply or fails: whatever waits before a packet is written is dropped, the
// reply is exactly the bytes asked for, and a byte beyond them makes the
// exchange ambiguous rather than taken for an answer.
#ifndef KIT_LINK_BRIDGE_LINK_H
#define KIT_LINK_BRIDGE_LINK_H

#include <stdint.h>

#include "UsbBridgeLibrary.h"

// How a program waits for its device (each program's policy header gives
// its own values).
struct LinkPolicy {
    uint32_t replyBoundMs;     // a reply is awaited this long after its packet
    uint32_t owedReplyWaitMs;  // before the next packet, a reply still owed is awaited this long
    uint32_t pollPauseMs;      // pause between two queue queries of a wait
};

struct BridgeLink {
    uint32_t handle = NoDeviceHandle;
    LinkPolicy policy = {};
    bool lockMade = false;
    // Reply bytes of an earlier packet that did not come within its wait and
    // may still come; awaited and dropped before the next packet is written.
    uint32_t owedBytes = 0;
    // An owed reply was given up unseen: should it come after all, it lands
    // in a later exchange's wait.
    bool lateReplyPossible = false;
    // Bytes found waiting before packets and dropped, this run, and before
    // the latest packet.
    uint32_t droppedBytes = 0;
    uint32_t droppedBeforeLast = 0;
};

// A link with no device and no lock yet.
BridgeLink MakeLink(const LinkPolicy& policy);

// The LinkLock is made and ended here only, for both programs.
void MakeLinkLock(BridgeLink& link);
// Forgets the handle (the caller has closed it) and ends the lock if made.
void EndLinkLock(BridgeLink& link);
// Forgets the open device and what it owed (after CloseDevice).
void ForgetDevice(BridgeLink& link);

// How one step of an exchange ended.
enum LinkResult {
    LinkReplied,      // the reply was read
    LinkTimedOut,     // the bound passed without the whole reply; it is owed
    LinkNoDevice,     // no handle is held; nothing was sent
    LinkSendFailed,   // the write failed
    LinkQueryFailed,  // a queue query failed: the wait ended there
    LinkReadFailed,   // the read failed
    LinkShortRead,    // the read brought fewer bytes than asked; the rest is owed
    LinkAmbiguous     // more bytes waited than the reply has: all dropped, none taken
};

// Drops whatever waits (an owed reply is first awaited for the policy's
// owedReplyWaitMs), then writes the packet. LinkReplied when written.
LinkResult SendPacket(BridgeLink& link, const uint8_t* packet, uint32_t length);

// Awaits `count` reply bytes within the policy's bound and reads them into
// `reply`. With `last`, they must be the packet's last: bytes beyond them,
// waiting when they are in or right after the read, make the exchange
// ambiguous. The wait pauses between its queries and ends at a failed one.
LinkResult AwaitReply(BridgeLink& link, uint8_t* reply, uint32_t count, bool last, uint32_t* bytesRead = nullptr);

// SendPacket, then AwaitReply of the packet's whole reply.
LinkResult Exchange(BridgeLink& link, const uint8_t* packet, uint32_t length, uint8_t* reply, uint32_t count,
                    uint32_t* bytesRead = nullptr);

// Awaits at least `count` bytes within the bound and leaves them unread: the
// next packet drops them. A failed query ends the wait.
LinkResult AwaitUnread(BridgeLink& link, uint32_t count);

// A packet's wait ended before all of its replies: `count` bytes more that
// the device may still send for it are owed too.
void OweReplies(BridgeLink& link, uint32_t count);

// The byte taken as a reply was not one the packet asks for: when an owed
// reply was given up unseen, it may have been that one, and this packet's
// own reply is owed now.
void ReplyRejected(BridgeLink& link, uint32_t count);

#endif
