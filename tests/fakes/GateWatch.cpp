/*
 * Runs a worker inside the update gate while a log sink samples the gate's stage and a packet
 * count, then judges and prints what was seen. RunThroughGate resets two lists shared across the
 * file: the packet kinds to leave out, and the samples, which Watch appends during the run. The
 * samples go back in a GateRun for NoChangeWhilePreparing to judge. ViewFromWindow and Describe
 * need no such run.
 */
#include "GateWatch.h"

#include <gtest/gtest.h>

#include "RecordingShell.h"

namespace fake {
namespace {

std::vector<StageAtLogLine> watched;
std::vector<sim::PacketKind> readOnly;

// Adds up the simulator's running totals. If a read-only kind was seen 5 times and another kind
// twice, the result is 2.
uint32_t ChangingPackets() {
    uint32_t count = 0;
    for (int kind = 0; kind < sim::PacketKindCount; ++kind) {
        bool skipped = false;
        for (sim::PacketKind r : readOnly) skipped = skipped || r == kind;
        if (!skipped) count += sim::PacketsSeen(static_cast<sim::PacketKind>(kind));
    }
    return count;
}

void Watch(const std::string&) { watched.push_back(StageAtLogLine{CurrentUpdateStage(), ChangingPackets()}); }

}  // namespace

GateRun RunThroughGate(const std::function<uint32_t()>& worker, const std::vector<sim::PacketKind>& readOnlyKinds) {
    watched.clear();
    // Must be set before the sink goes in, because Watch reads it at the first log line.
    readOnly = readOnlyKinds;
    GateRun run;
    run.result = 0;
    if (!TryBeginUpdate()) {
        ADD_FAILURE() << "an update was still running";
        return run;
    }
    sim::SetLogSink(Watch, true);
    run.result = RunUntilEnd(worker);
    // Removed before the gate ends, so no sample shows a stage from after the run.
    sim::SetLogSink(nullptr, true);
    EndUpdate();
    run.logLines = watched;
    return run;
}

const wchar_t* StageName(UpdateStage stage) {
    switch (stage) {
    case UpdatePreparing:
        return L"preparing";
    case UpdateChangingDevice:
        return L"changing";
    case UpdateFinishing:
        return L"finishing";
    case UpdateFailedFatally:
        return L"fatal";
    default:
        return L"none";
    }
}

WindowView ViewFromWindow() {
    UpdateStage stage = CurrentUpdateStage();
    return WindowView{CloseActionFor(stage), ProgramEndFor(stage), RefusalText(WorkerBoxOpen())};
}

std::wstring Describe(const WindowView& view) {
    std::wstring text = view.close == AskBeforeClosing ? L"ask, then"
                        : view.close == CloseAtOnce    ? L"close at once,"
                                                       : L"close after worker,";
    text += view.end.exitCode == 0 ? L" exit 0" : L" exit 1";
    return text + L"; refused: " + view.refusal;
}

::testing::AssertionResult NoChangeWhilePreparing(const GateRun& run, bool changes) {
    uint32_t changed = 0;
    for (size_t i = 0; i < run.logLines.size(); ++i) {
        const StageAtLogLine& at = run.logLines[i];
        if (at.changingPackets > 0 && at.stage == UpdatePreparing)
            return ::testing::AssertionFailure() << "device log line " << i << ": " << at.changingPackets
                                                 << " changing packet(s) sent while the update was preparing";
        // The totals accumulate, so the highest is the final one: 0, 1, 3 leaves 3. An empty log
        // leaves 0.
        if (at.changingPackets > changed) changed = at.changingPackets;
    }
    if ((changed > 0) != changes)
        return ::testing::AssertionFailure() << changed << " changing packet(s) sent in all";
    return ::testing::AssertionSuccess();
}

}  // namespace fake
