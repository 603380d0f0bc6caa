// Zelvane's policy: every time-out, pause and bound of its update, each with
// its unit in its name. The code reads them from here, and so do the fault
// campaign's time allowances and its table of survivable faults
// (tests/chaos/Survivable.h), tools/dist/timing.py (which reads the lines
// "static const uint32_t Name = value;" of this file) and, through it, the
// guide's time figures and their check. Nothing else writes them again.
#ifndef KIT_MCU_ZELVANE_POLICY_H
#define KIT_MCU_ZELVANE_POLICY_H

#include <stdint.h>

// Each reply is awaited this long after its packet. The bootloader answers
// within a few milliseconds plus its flash work (about 10 ms for a page
// erase); 100 ms, as first chosen, gave up on replies a healthy unit sent a
// little late (120 ms), whose bytes then stood in the queue and were read as
// the next command's reply. 1000 ms takes a reply ten times that late for
// its own command and checks it, and still ends a run against a unit that
// does not answer at all within a minute or so. Where the bootloader does
// not answer a command, the missing reply still counts as success, after
// this bound.
static const uint32_t ZelvaneReplyBoundMs = 1000;
// A reply that did not come within its wait is owed: before the next packet
// it is awaited once more, this long, and dropped.
static const uint32_t ZelvaneOwedReplyWaitMs = 1000;
// The reply wait pauses this long between two queries of the receive queue,
// so that it leaves the processor to others instead of spinning.
static const uint32_t ZelvanePollPauseMs = 1;

// Time the device is given to come back in bootloader mode.
static const uint32_t ReenumerationPauseMs = 2000;

#endif
