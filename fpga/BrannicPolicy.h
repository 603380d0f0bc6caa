// Brannic's policy: every time-out, pause, retry count and bound of its
// update, each with its unit in its name. The code reads them from here, and
// so do the fault campaign's time allowances and its table of survivable
// faults (tests/chaos/Survivable.h), tools/dist/timing.py (which reads the
// lines "static const uint32_t Name = value;" of this file) and, through it,
// the guide's time figures and their check. Nothing else writes them again.
#ifndef KIT_FPGA_BRANNIC_POLICY_H
#define KIT_FPGA_BRANNIC_POLICY_H

#include <stdint.h>

// A packet's one-byte reply is awaited this long after the packet.
static const uint32_t BrannicReplyBoundMs = 2000;
// A reply that did not come within its wait is owed: before the next packet
// it is awaited once more, this long, and dropped.
static const uint32_t BrannicOwedReplyWaitMs = 2000;
// The reply wait pauses this long between two queries of the receive queue,
// so that it leaves the processor to others instead of spinning.
static const uint32_t BrannicPollPauseMs = 1;

// Pauses before the speed selection, before the FPGA is held in reset and
// before the erase.
static const uint32_t StartPauseMs = 2000;
static const uint32_t SpeedSettlePauseMs = 1000;
static const uint32_t ResetSettlePauseMs = 2000;
// The flash's settling time after the write enable.
static const uint32_t WriteEnableSettleMs = 3;
// The pause after each status read of the erase poll.
static const uint32_t StatusPollIntervalMs = 1000;
// Failed status reads in a row after which the erase poll gives up on a
// device that no longer answers; fewer are survived.
static const uint32_t StatusFailuresCount = 5;
// How long the erase poll waits for the flash to stop reporting busy: far
// above any real chip erase.
static const uint32_t EraseTimeLimitMs = 600000;
// The pause before a rejected page-program packet is sent the second time.
static const uint32_t RetransmitPauseMs = 1000;
// Times one chunk, the speed selection or one FPGA mode packet is sent at
// most: once, and once more after a rejection.
static const uint32_t PacketSendsCount = 2;

#endif
