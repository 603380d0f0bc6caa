#include "ReplayRun.h"

#include <stdio.h>

#include "NativeBinding.h"
#include "RecordingShell.h"
#include "Services.h"
#include "Sim.h"

namespace {

// Enough for a technician who chose Update Firmware again and again.
const uint32_t MostRuns = 20;
// A program still running a virtual day later is stopped.
const uint64_t VirtualDayUs = 24ull * 3600u * 1000000u;

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

bool ReadRecording(const std::string& path, std::string& text, std::string& error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    text.clear();
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    if (!ok) error = "cannot read " + path;
    return ok;
}

bool ReplayProgram(const std::string& recording, uint32_t slackMs, ReplayOutcome& outcome, std::string& error) {
    sim::Scenario scenario;
    sim::Reset(scenario);
    if (!sim::StartReplay(recording, slackMs, error)) return false;
    fake::ResetShell();
    sim::SetVirtualDeadlineUs(sim::NowUs() + VirtualDayUs);
    outcome = ReplayOutcome();
    while (outcome.runs < MostRuns) {
        if (outcome.runs > 0) sim::ReplayUserWaited();
        ++outcome.runs;
        try {
            fake::RunUntilEnd([] { return UpdateWorker(0); });
        } catch (const sim::DeadlineReached&) {
            break;
        }
        // Brannic ends the program after an update; Zelvane keeps running.
        if (fake::EndedWith() >= 0 || fake::MainWindowClosed() || sim::ReplayOver()) break;
    }
    sim::SetVirtualDeadlineUs(0);
    for (const fake::ShellEvent& event : fake::EventsOf(fake::BoxEvent))
        outcome.boxes.push_back(Narrow(event.caption) + " | " + Narrow(event.text));
    outcome.verdict = sim::ReplayVerdict();
    outcome.clean = sim::ReplayClean();
    return true;
}
