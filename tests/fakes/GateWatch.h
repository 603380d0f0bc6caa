// Runs a worker through the shell's update gate, as the shell starts it, and
// notes the gate's stage at every line of the device log, so that a test can
// tell in which stage the device was first sent a command that changes it.
#ifndef KIT_TESTS_GATE_WATCH_H
#define KIT_TESTS_GATE_WATCH_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "Sim.h"
#include "UpdateGate.h"

namespace fake {

struct StageAtLogLine {
    UpdateStage stage;
    // Packets the device had received by this line that can change it: every
    // kind but the read-only ones given to RunThroughGate.
    uint32_t changingPackets;
};

struct GateRun {
    uint32_t result;  // the worker's result, or the exit code it ended the process with
    std::vector<StageAtLogLine> logLines;
};

// Begins an update, runs `worker` until it returns or ends the process, and
// ends the update, as the shell's worker thread does.
GateRun RunThroughGate(const std::function<uint32_t()>& worker,
                       const std::vector<sim::PacketKind>& readOnlyKinds = {});

// "preparing", "changing", "finishing", "fatal" or "none", for transcripts.
const wchar_t* StageName(UpdateStage stage);

// What the window thread would make of the update at one moment: what
// closing the window does, how the program then ends, and the text that
// refuses a second Update Firmware.
struct WindowView {
    CloseAction close;
    ProgramEnd end;
    std::wstring refusal;
};
WindowView ViewFromWindow();
// Readable form: "close at once, exit 0", "ask, then exit 1", "close after
// worker, exit 1", with "; refused: <text>" added.
std::wstring Describe(const WindowView& view);

// True when no packet that can change the device came while the update was
// still preparing, and `changes` is whether any such packet came at all.
::testing::AssertionResult NoChangeWhilePreparing(const GateRun& run, bool changes);

}  // namespace fake

#endif
