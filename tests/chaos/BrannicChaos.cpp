#include "BrannicChaos.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "BrannicPolicy.h"
#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "UpdateTexts.h"
#include "UpdateWorker.h"
#include "UsbBridgeLibrary.h"
#include "FaultDrawing.h"
#include "FormatText.h"
#include "LinkLockWatch.h"
#include "RecordingShell.h"
#include "Report.h"
#include "Survivable.h"

namespace chaos {
namespace {

// What one library call costs the PC, in microseconds.
uint32_t RandomCallCostUs(Rng& rng) {
    static const uint32_t costs[] = {1, 2, 5, 10, 25};
    return costs[rng.Below(5)];
}

// The rules come from the program's own table of texts, so that they cannot
// drift from what it shows; the failure codes are those the worker raises.
TextRules BrannicRules() {
    TextRules rules;
    for (int t = NoUpdateText + 1; t < UpdateTextCount; ++t) {
        const TextRow& entry = UpdateTexts[t];
        if (t >= FailureCode0Text && t <= FailureCode8Text) continue;
        if (entry.place == OnUpperLine && entry.width != 0) rules.upper.push_back({entry.text, entry.width});
        if (entry.place == OnLowerLine) rules.lower.push_back({entry.text, entry.width});
        if (entry.place == InBox) {
            wchar_t text[FormatTextSize];
            if (entry.fill == FillFileName)
                FormatText(text, entry.text, FpgaImageFileNameWide);
            else
                wcsncpy(text, entry.text, FormatTextSize);
            text[FormatTextSize - 1] = 0;
            rules.boxes.push_back({text, entry.caption, entry.box});
        }
    }
    for (int code : {SpiSpeedFailure, FpgaModeFailure, ChipEraseFailure, ChipWriteFailure}) {
        const TextRow& entry = UpdateTexts[FailureCodeText(code)];
        rules.upper.push_back({entry.text, entry.width});
    }
    rules.output = IsDropNote;
    rules.otherUpper = [](const std::wstring& text) {
        // the progress format: its head, "%03.1f %" and 33 blanks
        const std::wstring format = UpdateTexts[WriteProgressText].text;
        const std::wstring head = format.substr(0, format.find(L'%'));
        if (text.compare(0, head.size(), head) != 0) return false;
        size_t i = head.size();
        size_t digits = 0;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i, ++digits;
        if (digits < 1 || digits > 3 || i + 2 > text.size() || text[i] != L'.') return false;
        if (text[i + 1] < L'0' || text[i + 1] > L'9') return false;
        i += 2;
        if (text.compare(i, std::wstring::npos, L" %" + std::wstring(33, L' ')) != 0) return false;
        return true;
    };
    return rules;
}

const TextRules& Rules() {
    static const TextRules rules = BrannicRules();
    return rules;
}

// Brannic passes every byte outside the table unchanged.
uint8_t Restore(uint8_t stored) { return ReferenceRestore(stored, stored); }

double ProgressValue(const std::wstring& text) { return wcstod(text.c_str() + 14, nullptr); }

bool HasBox(const wchar_t* text) {
    for (const std::wstring& box : fake::BoxTexts())
        if (box == text) return true;
    return false;
}

// The last box but those of the closing connection is this one.
bool LastBoxBeforeClose(const wchar_t* text, const wchar_t* caption) {
    std::vector<fake::ShellEvent> boxes = fake::EventsOf(fake::BoxEvent);
    while (!boxes.empty() && boxes.back().text == UpdateTexts[HandleNotClosedText].text) boxes.pop_back();
    return !boxes.empty() && boxes.back().text == text && boxes.back().caption == caption;
}

std::wstring LastDrawn(StatusLine line) {
    std::vector<std::wstring> texts = fake::DrawnTexts(line);
    return texts.empty() ? std::wstring() : texts.back();
}

bool Starts(const std::wstring& text, const wchar_t* head) { return text.compare(0, wcslen(head), head) == 0; }

std::string ImageFileName() { return KIT_FPGA_IMAGE_FILE; }

bool MakeSparseFile(uint64_t size) {
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    if (!file) return false;
    bool ok = ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
    return fclose(file) == 0 && ok;
}

bool WriteImageFile(const BrannicCase& c) {
    remove(ImageFileName().c_str());
    if (!c.filePresent) return true;
    if (c.sparseSize != 0) return MakeSparseFile(c.sparseSize);
    FILE* file = fopen(ImageFileName().c_str(), "wb");
    if (!file) return false;
    size_t written = c.stored.empty() ? 0 : fwrite(c.stored.data(), 1, c.stored.size(), file);
    bool ok = written == c.stored.size();
    return fclose(file) == 0 && ok;
}

uint64_t DeadlineFor(const BrannicCase& c) {
    // A clean run lasts about 5 s of pauses plus the erase, a flash that
    // stays busy as long as the erase poll's bound; every chunk can cost a
    // rejected exchange and the 1000 ms pause before its retransmission.
    uint32_t eraseMs = 0;
    for (const sim::DeviceSpec& d : c.scenario.devices) {
        uint32_t ms = d.flashStaysBusy ? EraseTimeLimitMs : d.eraseMs;
        eraseMs = ms > eraseMs ? ms : eraseMs;
    }
    uint64_t chunks = (c.stored.size() + 31) / 32;
    return 120000 + 2ull * eraseMs + chunks * 3500;
}

}  // namespace

std::vector<uint8_t> MakeStoredImage(uint32_t size, uint64_t imageSeed) {
    Rng rng(imageSeed ^ 0x1A6E5EEDull);
    std::vector<uint8_t> image(size);
    // Some images are mostly text values (which the descrambler moves), some
    // are any bytes (most of which pass unchanged).
    bool textLike = rng.Percent(40);
    static const uint8_t textValues[] = {0x0A, 0x0D, '0', '1', '2', '3', '4', '5', '6', '7',
                                         '8',  '9',  ':', 'A', 'B', 'C', 'D', 'E', 'F'};
    for (uint32_t i = 0; i < size; ++i)
        image[i] = textLike && rng.Percent(80) ? textValues[rng.Below(19)] : static_cast<uint8_t>(rng.Next());
    return image;
}

namespace {

// The packets a clean run of an image of `size` bytes sends, about.
PacketPlan BrannicPlan(uint32_t size, uint32_t eraseMs) {
    PacketPlan plan;
    plan.packets[sim::PacketSelectSpeed] = 1;
    plan.packets[sim::PacketFpgaMode] = 2;
    plan.packets[sim::PacketWriteEnable] = 1;
    plan.packets[sim::PacketChipErase] = 1;
    plan.packets[sim::PacketReadStatus] = eraseMs / StatusPollIntervalMs + 1;
    plan.packets[sim::PacketPageProgram] = (size + ChunkSize - 1) / ChunkSize;
    return plan;
}

// A healthy unit, one device of ours, a usable image, and one fault from the
// policy's table of survivable faults: the update must succeed.
BrannicCase MakeSurvivableBrannicCase(uint64_t seed) {
    Rng rng(seed ^ 0x5EB71AB1ull);
    BrannicCase c;
    const uint32_t size = rng.Percent(20) ? rng.Range(64u << 10, 70u << 10) : rng.Range(1, 6144);
    c.stored = MakeStoredImage(size, seed);
    sim::Scenario& s = c.scenario;
    s.tickStart = RandomTickStart(rng);
    s.callCostUs = RandomCallCostUs(rng);
    sim::DeviceSpec ours;
    ours.serial = ApplicationSerial;
    ours.latencyUs = rng.Range(0, 5000);
    ours.flashSize = 4u << 20;
    ours.eraseMs = rng.Range(0, 9000);
    ours.appVersionMajor = 1;
    ours.appVersionMinor = 4;
    s.devices.push_back(ours);
    c.device = 0;
    c.survivable = AddSurvivableFault(rng, BrannicSurvivable(), s, BrannicPlan(size, ours.eraseMs), ours.latencyUs);
    DrawRecoveryAndBoxTime(rng, c);
    c.secondStored = MakeStoredImage(1, seed + 1000000007ull);
    c.deadlineMs = DeadlineFor(c);
    return c;
}

}  // namespace

BrannicCase MakeBrannicCase(uint64_t seed) {
    // One case in ten, from a stream of its own so that the others stay as
    // they were drawn before, holds only a fault the policy promises to survive.
    if (Rng(seed ^ 0x5EB71AB0ull).Percent(10)) return MakeSurvivableBrannicCase(seed);
    Rng rng(seed ^ 0xB4A77C1Cull);
    BrannicCase c;

    uint32_t size = 0;
    switch (rng.Weighted({2, 8, 25, 10, 47, 5, 3})) {
    case 0: size = 0; break;
    case 1: size = rng.Range(1, 31); break;
    case 2: size = rng.Range(32, 2048); break;
    case 3: size = 32 * rng.Range(1, 190); break;
    case 4: size = rng.Range(2049, 6144); break;
    case 5: size = rng.Percent(50) ? 2048 : 2080; break;  // 64 and 65 chunks: no progress text, then one
    default: size = rng.Range(64u << 10, 80u << 10); break;  // about 31 progress texts
    }
    c.filePresent = !rng.Percent(3);
    c.stored = MakeStoredImage(size, seed);
    // Now and then a file too large for the 24-bit address.
    if (rng.Percent(1)) {
        c.stored.clear();
        c.sparseSize = (16ull << 20) + rng.Range(1, 4096);
    }

    sim::Scenario& s = c.scenario;
    s.tickStart = RandomTickStart(rng);
    s.callCostUs = RandomCallCostUs(rng);

    sim::DeviceSpec ours;
    ours.serial = ApplicationSerial;
    ours.product = RandomProduct(rng);
    ours.startInBootloader = rng.Percent(2);
    switch (rng.Weighted({10, 50, 30, 8, 2})) {
    case 0: ours.latencyUs = 0; break;
    case 1: ours.latencyUs = rng.Range(1, 1500); break;
    case 2: ours.latencyUs = rng.Range(1500, 5000); break;
    case 3: ours.latencyUs = rng.Range(5000, 100000); break;
    default: ours.latencyUs = rng.Range(1999000, 2100000); break;  // about the reply time-out
    }
    ours.flashSize = size <= (64u << 10) ? (64u << 10) : (4u << 20);
    switch (rng.Weighted({10, 35, 45, 10})) {
    case 0: ours.eraseMs = 0; break;
    case 1: ours.eraseMs = rng.Range(1, 1000); break;
    case 2: ours.eraseMs = rng.Range(1001, 4000); break;
    default: ours.eraseMs = rng.Range(4001, 9000); break;
    }
    ours.flashStaysBusy = rng.Percent(4);
    // The unit's microcontroller runs its application, as in the field: it
    // comes back in it after every power cut.
    ours.appVersionMajor = 1;
    ours.appVersionMinor = 4;

    // Other bridge devices, before or after ours; their serials, the longest
    // cut to 255 characters by the library.
    static const std::vector<std::string> foreign = {"ZQ02", "ZQ0", "ZQ011", "zq01", "",
                                                     "ZQBLD~", "ABCD~", std::string(300, 'Z')};
    c.device = AddRandomForeignDevices(rng, s, ours, foreign).device;
    // Now and then a second device of ours after the first: the lower index is
    // the one to update, unless the first has gone.
    if (c.device >= 0 && rng.Percent(5)) {
        sim::DeviceSpec second = ours;
        second.flashStaysBusy = false;
        s.devices.push_back(second);
    }

    // Faults.
    if (c.device >= 0) {
        uint32_t chunks = (size + 31) / 32;
        PacketPlan plan;
        plan.packets[sim::PacketSelectSpeed] = 1;
        plan.packets[sim::PacketFpgaMode] = 2;
        plan.packets[sim::PacketWriteEnable] = 1;
        plan.packets[sim::PacketChipErase] = 1;
        plan.packets[sim::PacketReadStatus] = ours.eraseMs / 1000 + 1;
        plan.packets[sim::PacketPageProgram] = chunks;
        std::vector<sim::PacketKind> kinds = {sim::PacketSelectSpeed, sim::PacketFpgaMode,
                                              sim::PacketWriteEnable, sim::PacketChipErase,
                                              sim::PacketReadStatus,  sim::PacketPageProgram};
        uint64_t durationMs = 6000 + ours.eraseMs + 1000 + plan.totalPackets() * (ours.latencyUs / 1000 + 1);
        uint32_t faults = rng.Weighted({15, 45, 25, 15});
        for (uint32_t i = 0; i < faults; ++i)
            AddRandomFault(rng, s, static_cast<uint32_t>(c.device), plan, kinds, ours.latencyUs, s.callCostUs,
                           durationMs);
        // Work each packet starts: the erase for its erase time, a program
        // until its answer; the others none to speak of.
        std::vector<uint32_t> workUs(kinds.size(), ours.latencyUs + 1000);
        workUs[3] = ours.eraseMs * 1000u + 1000;
        if (rng.Percent(25)) AddRandomPowerCut(rng, s, plan, kinds, workUs, durationMs);
        if (rng.Percent(8)) c.closeAtMs = rng.Range(1, static_cast<uint32_t>(durationMs));

        // A packet changed on its way in, from a stream of its own: bits of
        // a chunk's data set (the checksum tells, and the resend programs
        // the bits the first program left set), or a mode packet that
        // arrives as the other mode (its echo tells). Flipped data bits are
        // not drawn: a bit cleared by mistake stays cleared until the next
        // erase, whatever the program does.
        Rng inbound(seed ^ 0x1B0DC4A5ull);
        if (chunks > 0 && inbound.Percent(30)) {
            const uint32_t firstChunk = size < 32 ? size : 32;
            std::vector<InboundTarget> targets = {
                {sim::PacketPageProgram, 1, chunks, 7, 7 + firstChunk - 1, sim::InboundSet,
                 {0xFF, 0xFF, 0x80, 0x01, 0x0F}, 85},
                {sim::PacketFpgaMode, 1, 2, 2, 2, sim::InboundXor, {0x01}, 15},
            };
            AddRandomInboundFault(inbound, s, targets);
        }
    }
    DrawRecoveryAndBoxTime(rng, c);
    c.secondRun = rng.Percent(50);
    c.secondStored = MakeStoredImage(rng.Range(1, 3000), seed + 1000000007ull);
    c.deadlineMs = DeadlineFor(c);
    return c;
}

BrannicCase BrannicCaseFromText(const std::string& scenarioText, uint32_t imageSize, uint64_t imageSeed) {
    BrannicCase c;
    std::string error;
    if (!sim::ParseScenario(scenarioText, c.scenario, error)) {
        fprintf(stderr, "bad scenario: %s\n", error.c_str());
        abort();
    }
    c.device = -1;
    for (size_t i = 0; i < c.scenario.devices.size(); ++i)
        if (c.scenario.devices[i].serial == ApplicationSerial && !c.scenario.devices[i].startInBootloader) {
            c.device = static_cast<int>(i);
            break;
        }
    c.stored = MakeStoredImage(imageSize, imageSeed);
    c.deadlineMs = DeadlineFor(c);
    return c;
}

namespace {

// The scenario index of the device last opened since record entry `first`.
int OpenedDevice(size_t first) {
    const std::vector<sim::RecordEntry>& record = sim::Record();
    int device = -1;
    for (size_t i = first; i < record.size(); ++i)
        if (record[i].what == sim::EntryDeviceOpened) device = static_cast<int>(record[i].device);
    return device;
}

void CheckFlashHoldsImage(uint32_t device, const std::vector<uint8_t>& stored, std::vector<std::string>& v) {
    const std::vector<uint8_t>& flash = sim::FpgaFlash(device);
    if (flash.size() < stored.size()) {
        v.push_back("success reported for an image larger than the flash");
        return;
    }
    for (size_t i = 0; i < stored.size(); ++i)
        if (flash[i] != Restore(stored[i])) {
            char text[160];
            snprintf(text, sizeof text, "success reported but flash byte 0x%zX is %02X, image %02X (stored %02X)", i,
                     flash[i], Restore(stored[i]), stored[i]);
            v.push_back(text);
            return;
        }
    for (size_t i = stored.size(); i < flash.size(); ++i)
        if (flash[i] != 0xFF) {
            char text[120];
            snprintf(text, sizeof text, "success reported but flash byte 0x%zX beyond the image is programmed", i);
            v.push_back(text);
            return;
        }
}

}  // namespace

Outcome RunBrannicOnce(const BrannicCase& c, bool filePresent, const std::vector<uint8_t>& stored,
                       std::vector<std::string>& v, WorkerRun* workerRun) {
    BrannicCase file = c;
    file.filePresent = filePresent;
    file.stored = stored;
    if (!WriteImageFile(file)) {
        v.push_back("could not write the image file");
        return OutcomeHarnessError;
    }
    fake::ResetShell();
    TakeLinkLockBreaches();
    const size_t firstEntry = sim::Record().size();
    const uint32_t handlesBefore = sim::OpenHandles();
    uint32_t callsBefore = 0;
    for (int op = 0; op < sim::OperationCount; ++op) callsBefore += sim::CallsMade(static_cast<sim::Operation>(op));
    uint32_t programsBefore = sim::PacketsSeen(sim::PacketPageProgram);
    uint32_t statusBefore = sim::PacketsSeen(sim::PacketReadStatus);
    std::vector<std::vector<uint8_t>> flashesBefore;
    for (size_t d = 0; d < c.scenario.devices.size(); ++d) flashesBefore.push_back(sim::FpgaFlash(uint32_t(d)));
    const WorkerRun run =
        RunWorkerUnderDeadline(UpdateWorker, c.deadlineMs, c.boxThinkMs, Rules(), v, c.closeAtMs);
    if (workerRun) *workerRun = run;
    const bool hitDeadline = run.hitDeadline;
    const uint32_t rc = run.result;
    CheckDeviceLog(firstEntry, {sim::PacketPageProgram}, v);
    Outcome outcome = OutcomeFatal;

    const std::vector<std::wstring> upper = fake::DrawnTexts(UpperStatusLine);
    const std::vector<std::wstring> lower = fake::DrawnTexts(LowerStatusLine);
    bool opened = !upper.empty() && Starts(upper.front(), UpdateTexts[UpdatingText].text);
    bool success = false;
    for (const std::wstring& text : upper)
        if (Starts(text, UpdateTexts[UpdateOkText].text)) success = true;
    int64_t ended = fake::EndedWith();
    bool closedWindow = fake::MainWindowClosed();

    // Progress never goes back.
    double lastProgress = -1;
    for (const std::wstring& text : upper) {
        if (!Starts(text, L"Flash write:  ")) continue;
        double value = ProgressValue(text);
        if (value < lastProgress || value < 0 || value > 100)
            v.push_back("progress text \"" + Narrow(text) + "\" after " + std::to_string(lastProgress));
        lastProgress = value;
    }

    if (!upper.empty() && !opened) v.push_back("the first upper text is not \"Updating Firmware\"");
    // A failed connection attempt ends the run there.
    if (opened && HasBox(UpdateTexts[DeviceNotConnectedText].text))
        v.push_back("the update went on after \"Usb device not connected!\"");
    if (opened && (lower.empty() || !Starts(lower.front(), UpdateTexts[DoNotPowerOffText].text)))
        v.push_back("\"Do NOT turn power OFF\" not drawn after \"Updating Firmware\"");

    if (run.closed) {
        // The process ended wherever the worker was; only the shared rules
        // held for it, and the recovery run shows what it left.
        outcome = OutcomeClosed;
    } else if (hitDeadline) {
        // Even a flash that stays busy ends the erase poll at its bound.
        outcome = OutcomeBusyForever;
        v.push_back("the run did not end within " + std::to_string(c.deadlineMs) + " ms of virtual time");
        if (success || ended != -1) v.push_back("a run stopped by the deadline had ended or reported success");
        std::wstring last = LastDrawn(UpperStatusLine);
        bool inPoll = Starts(last, UpdateTexts[EraseStartedText].text) || Starts(last, UpdateTexts[ShortReadText].text);
        if (!inPoll || sim::PacketsSeen(sim::PacketPageProgram) != programsBefore)
            v.push_back("at the deadline the worker was not in the erase busy poll");
        if (sim::PacketsSeen(sim::PacketReadStatus) - statusBefore < c.deadlineMs / (2 * StatusPollIntervalMs))
            v.push_back("at the deadline the erase poll had stopped polling");
    } else if (!opened) {
        // No connection: nothing drawn, the program keeps running.
        outcome = !filePresent       ? OutcomeFileMissing
                  : c.sparseSize != 0 ? OutcomeFileTooLarge
                  : stored.empty()    ? OutcomeFileEmpty
                                      : OutcomeNotConnected;
        if (rc != 0) v.push_back("the worker returned " + std::to_string(rc) + " without a connection");
        if (ended != -1) v.push_back("the process ended without a connection");
        if (closedWindow) v.push_back("the main window was closed without a connection");
        if (!upper.empty() || !lower.empty()) v.push_back("texts drawn without a connection");
        if (sim::OpenHandles() > handlesBefore && !HasBox(UpdateTexts[HandleNotClosedText].text))
            v.push_back("a device handle was left open");
        if (!filePresent || stored.empty()) {
            uint32_t calls = 0;
            for (int op = 0; op < sim::OperationCount; ++op) calls += sim::CallsMade(static_cast<sim::Operation>(op));
            if (calls != callsBefore) v.push_back("the device was contacted although the image file is unusable");
        }
    } else if (success) {
        outcome = OutcomeSuccess;
        if (rc != 0 || ended != -1) v.push_back("a successful update did not end with exit code 0");
        if (!closedWindow) v.push_back("a successful update did not close the main window");
        if (!LastBoxBeforeClose(UpdateTexts[UpdateOkBoxText].text, UpdateTexts[UpdateOkBoxText].caption))
            v.push_back("the last box of a successful update is not \"FLASH update ok \"");
        if (LastDrawn(LowerStatusLine).compare(0, 30, UpdateTexts[PowerCycleText].text) != 0)
            v.push_back("\"You must power cycle your unit\" not drawn after success");
        // The device the update went to is the one opened in this run; every
        // other device keeps its flash as it was.
        int target = OpenedDevice(firstEntry);
        if (target < 0 || c.scenario.devices[target].serial != ApplicationSerial) {
            v.push_back("success reported without a device of ours opened");
        } else {
            CheckFlashHoldsImage(static_cast<uint32_t>(target), stored, v);
            if (sim::FpgaHeldInReset(static_cast<uint32_t>(target)))
                v.push_back("success reported with the FPGA still held in reset");
        }
        for (size_t d = 0; d < c.scenario.devices.size(); ++d) {
            if (static_cast<int>(d) == target) continue;
            if (sim::FpgaFlash(static_cast<uint32_t>(d)) != flashesBefore[d])
                v.push_back("device " + std::to_string(d) + ", not the one updated, has a changed flash");
        }
        if (sim::OpenHandles() > handlesBefore && !HasBox(UpdateTexts[HandleNotClosedText].text))
            v.push_back("a device handle was left open after success");
    } else {
        std::wstring code = LastDrawn(UpperStatusLine);
        if (Starts(code, UpdateTexts[FailureCodeText(SpiSpeedFailure)].text)) outcome = OutcomeFatalSpeed;
        else if (Starts(code, UpdateTexts[FailureCodeText(FpgaModeFailure)].text)) outcome = OutcomeFatalFpgaMode;
        else if (Starts(code, UpdateTexts[FailureCodeText(ChipEraseFailure)].text)) outcome = OutcomeFatalErase;
        else if (Starts(code, UpdateTexts[FailureCodeText(ChipWriteFailure)].text)) outcome = OutcomeFatalWrite;
        else v.push_back("the last upper text of a failed update is no failure code: \"" + Narrow(code) + "\"");
        if (ended != 1 || rc != 1) v.push_back("a failed update did not end the process with exit code 1");
        if (!closedWindow) v.push_back("a failed update did not close the main window");
        if (!LastBoxBeforeClose(UpdateTexts[UpdateFailedBoxText].text, UpdateTexts[UpdateFailedBoxText].caption))
            v.push_back("a failed update did not end with the critical-error box");
        if (sim::OpenHandles() > handlesBefore && !HasBox(UpdateTexts[HandleNotClosedText].text))
            v.push_back("a device handle was left open after a failure");
    }
    return outcome;
}

namespace {

// The recovery step: the user power-cycles the unit and starts Brannic again,
// in a new process, with the image file of the last run (`stored`, none when
// it was missing or unusable) and nothing going wrong.
Recovery RecoverBrannic(const BrannicCase& c, const std::vector<uint8_t>* stored,
                        std::vector<std::string>& violations) {
    if (c.device < 0) return RecoveryCannotNoDevice;
    if (!stored || stored->empty()) return RecoveryCannotNoImage;
    if (c.scenario.devices[c.device].latencyUs + 10000 > BrannicReplyBoundMs * 1000) return RecoveryCannotTooSlow;
    PowerCycleForRecovery(c.recoveryOffMs, c.recoveryTick);
    if (sim::InBootloader(static_cast<uint32_t>(c.device))) return RecoveryCannotInBootloader;
    BrannicCase fresh = c;
    fresh.closeAtMs = 0;
    fresh.sparseSize = 0;
    std::vector<std::string> v;
    Outcome outcome = RunBrannicOnce(fresh, true, *stored, v);
    if (outcome != OutcomeSuccess)
        v.push_back(std::string("the run after the power cycle ended ") + OutcomeName(outcome) + ", not in success");
    for (const std::string& text : v) violations.push_back("recovery: " + text);
    return v.empty() ? RecoveryRecovered : RecoveryFailed;
}


// The case's runs from a fresh world: the first, and a second when the
// first left the program running and the case chooses the command again.
// `lastFile` receives the image file of the last run (none when it was
// missing or unusable), `activeMs` the time of the runs besides their boxes,
// `timed` whether every run ran to its own end (not closed, not stopped by
// the deadline).
void RunBrannicRuns(const BrannicCase& c, RunResult& result, const std::vector<uint8_t>*& lastFile,
                    uint64_t& activeMs, bool& timed) {
    sim::Reset(c.scenario);
    WorkerRun run;
    const Outcome first = RunBrannicOnce(c, c.filePresent, c.stored, result.violations, &run);
    activeMs = run.activeMs;
    timed = !run.closed && !run.hitDeadline;
    lastFile = c.filePresent && c.sparseSize == 0 ? &c.stored : nullptr;
    result.outcomes.push_back(first);
    // After a missing or empty file or a failed connection the program keeps
    // running and the command can be chosen again, now with a usable file.
    bool keptRunning = first == OutcomeFileMissing || first == OutcomeFileEmpty || first == OutcomeFileTooLarge ||
                       first == OutcomeNotConnected;
    if (c.secondRun && keptRunning) {
        std::vector<std::string> second;
        const std::vector<uint8_t>& stored = c.stored.empty() ? c.secondStored : c.stored;
        BrannicCase again = c;
        again.sparseSize = 0;
        again.closeAtMs = 0;
        result.outcomes.push_back(RunBrannicOnce(again, true, stored, second, &run));
        activeMs += run.activeMs;
        timed = timed && !run.closed && !run.hitDeadline;
        lastFile = &stored;
        for (const std::string& v : second) result.violations.push_back("second run: " + v);
    }
}

// The run reached the device: it was connected and went on from there.
bool Connected(Outcome outcome) {
    return outcome != OutcomeFileMissing && outcome != OutcomeFileEmpty && outcome != OutcomeFileTooLarge &&
           outcome != OutcomeNotConnected;
}

}  // namespace

// A fault that fired costs a run at most: the exchange that missed its reply
// (its reply bound), the wait for that owed reply before the next packet,
// the pause before a chunk is sent again, once more that pause when the
// reply came later than the wait for it and made a later exchange fail, and
// the exchanges sent again, each as long as the device's reply latency and
// a poll pause. A run that fell behind for good pays a pause for every chunk
// after the fault and goes far beyond this.
uint64_t BrannicAllowancePerFaultMs(const BrannicCase& c) {
    uint64_t latencyMs = 0;
    for (const sim::DeviceSpec& d : c.scenario.devices)
        latencyMs = d.latencyUs / 1000 + 1 > latencyMs ? d.latencyUs / 1000 + 1 : latencyMs;
    return BrannicReplyBoundMs + BrannicOwedReplyWaitMs + 2 * RetransmitPauseMs +
           3 * (latencyMs + BrannicPollPauseMs);
}

RunResult RunBrannicCase(const BrannicCase& c) {
    RunResult result;
    result.scenarioText = sim::SerializeScenario(c.scenario);
    result.caseText = "image " + std::string(c.filePresent ? "present" : "missing") + ", " +
                      std::to_string(c.sparseSize ? c.sparseSize : c.stored.size()) + " bytes; our device " +
                      std::to_string(c.device) +
                      "; deadline " + std::to_string(c.deadlineMs) + " ms; box think time " +
                      std::to_string(c.boxThinkMs) + " ms" + (c.secondRun ? "; a second run" : "") +
                      (c.closeAtMs ? "; closed at " + std::to_string(c.closeAtMs) + " ms" : "") +
                      "; recovery power cycle " + std::to_string(c.recoveryOffMs) + " ms, tick " +
                      std::to_string(c.recoveryTick) + (c.survivable ? std::string("; survivable: ") + c.survivable : "");
    // The time invariant's measure: the same case without its faults, from a
    // fresh world, first, so that the story of a failing seed is the run's
    // own. It counts only when a fault fired; otherwise the case ran as its
    // fault-free twin and the twin's result is dropped.
    const sim::Scenario clean = WithoutFaults(c.scenario);
    const bool hasFaults = sim::SerializeScenario(clean) != result.scenarioText;
    RunResult twinResult;
    uint64_t twinMs = 0;
    bool twinTimed = false;
    if (hasFaults) {
        BrannicCase twin = c;
        twin.scenario = clean;
        twin.closeAtMs = 0;
        const std::vector<uint8_t>* twinFile = nullptr;
        RunBrannicRuns(twin, twinResult, twinFile, twinMs, twinTimed);
    }

    const std::vector<uint8_t>* lastFile = nullptr;
    uint64_t activeMs = 0;
    bool timed = false;
    RunBrannicRuns(c, result, lastFile, activeMs, timed);
    result.faultsFired = FaultsFired();
    if (c.device >= 0) result.cutPhases = CutPhasesOf(static_cast<uint32_t>(c.device));
    if (c.survivable && result.outcomes.front() != OutcomeSuccess)
        result.violations.push_back(std::string("the case's only fault is one the policy promises to survive (") +
                                    c.survivable + "), and the run ended " + OutcomeName(result.outcomes.front()) +
                                    ", not in success");
    if (result.outcomes.back() != OutcomeSuccess) result.recovery = RecoverBrannic(c, lastFile, result.violations);

    if (hasFaults && result.faultsFired > 0 && timed) {
        for (const std::string& v : twinResult.violations) result.violations.push_back("without faults: " + v);
        // A twin that never reached the device (one that starts in its
        // bootloader, which only a power cut of the run brought up in its
        // application) took none of the run's way: its time says nothing of
        // the link's pace.
        const bool twinConnected = std::any_of(twinResult.outcomes.begin(), twinResult.outcomes.end(), Connected);
        const bool runConnected = std::any_of(result.outcomes.begin(), result.outcomes.end(), Connected);
        if (!twinTimed)
            result.violations.push_back("without faults: the run did not run to its end");
        else if (twinConnected || !runConnected)
            CheckTimeAgainstFaultFree(activeMs, twinMs, result.faultsFired, BrannicAllowancePerFaultMs(c),
                                      result.violations);
    }
    return result;
}

}  // namespace chaos
