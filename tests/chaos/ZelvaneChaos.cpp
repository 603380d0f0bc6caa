#include "ZelvaneChaos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "BootloaderLink.h"
#include "DeviceDiscovery.h"
#include "DeviceFacts.h"
#include "EmbeddedFirmware.h"
#include "FaultDrawing.h"
#include "LinkLockWatch.h"
#include "McuFlashLayout.h"
#include "McuTexts.h"
#include "RecordingShell.h"
#include "Survivable.h"

namespace chaos {
namespace {

// What one library call costs the PC, in microseconds.
uint32_t RandomCallCostUs(Rng& rng) {
    static const uint32_t costs[] = {1, 2, 5, 10};
    return costs[rng.Below(4)];
}

const uint32_t PageSize = FlashPageSize;
const uint32_t PageCount = FlashPageCount;

// The rules come from the program's own table of texts, so that they cannot
// drift from what it shows; the close question is the shell's.
TextRules ZelvaneRules() {
    TextRules rules;
    for (int t = NoMcuText + 1; t < McuTextCount; ++t) {
        const TextRow& entry = McuTexts[t];
        if (entry.place == OnUpperLine) rules.upper.push_back({entry.text, entry.width});
        if (entry.place == OnLowerLine) rules.lower.push_back({entry.text, entry.width});
        if (entry.place == InBox) rules.boxes.push_back({entry.text, entry.caption, entry.box});
        if (entry.place == InQuestion && entry.kind != ShellText)
            rules.boxes.push_back({entry.text, entry.caption, QuestionYesNoBox});
    }
    rules.output = [](const std::string& text) {
        if (text == "Bootload is enabled\n" || IsDropNote(text) ||
            text == McuTexts[NoVersionQuestionText].output || text == McuTexts[OlderFirmwareQuestionText].output)
            return true;
        unsigned a = 0, b = 0;
        int used = 0;
        char line[64];
        if (sscanf(text.c_str(), "Application Version: %u.%u%n", &a, &b, &used) == 2 && a < 256 && b < 256) {
            snprintf(line, sizeof line, "Application Version: %u.%u\n", a, b);
            return text == line;
        }
        if (sscanf(text.c_str(), "%u%n", &a, &used) == 1) {
            snprintf(line, sizeof line, "%u ", a);
            return text == line;
        }
        return false;
    };
    return rules;
}

const TextRules& Rules() {
    static const TextRules rules = ZelvaneRules();
    return rules;
}

// Zelvane turns every byte outside the table into 0.
uint8_t RestoreText(uint8_t stored) { return ReferenceRestore(stored, 0); }

int Nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plain reader of well-formed Intel HEX text, kept apart from the
// program's parser on purpose.
ReferenceImage ReadReference() {
    ReferenceImage ref;
    ref.bytes.assign(PageSize * PageCount, 0xFF);
    ref.used.assign(PageCount, false);
    std::string text(EmbeddedFirmwareLength, '\0');
    for (uint32_t i = 0; i < EmbeddedFirmwareLength; ++i) text[i] = static_cast<char>(RestoreText(EmbeddedFirmware[i]));
    size_t p = 0;
    auto byteAt = [&](size_t at) {
        int hi = at + 1 < text.size() ? Nibble(static_cast<uint8_t>(text[at])) : -1;
        int lo = at + 1 < text.size() ? Nibble(static_cast<uint8_t>(text[at + 1])) : -1;
        if (hi < 0 || lo < 0) {
            fprintf(stderr, "embedded firmware: bad hex at %zu\n", at);
            abort();
        }
        return static_cast<uint8_t>(hi * 16 + lo);
    };
    while (p < text.size()) {
        if (text[p] != ':') {
            fprintf(stderr, "embedded firmware: no record at %zu\n", p);
            abort();
        }
        uint8_t count = byteAt(p + 1);
        uint32_t address = byteAt(p + 3) * 256u + byteAt(p + 5);
        uint8_t type = byteAt(p + 7);
        if (type == 1) break;
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t at = address + j;
            ref.bytes[at] = byteAt(p + 9 + 2 * j);
            ref.used[at / PageSize] = true;
        }
        p += 9 + 2 * count + 3;
    }
    for (uint32_t page = 0; page < PageCount; ++page)
        if (ref.used[page]) {
            ref.signaturePage = static_cast<uint8_t>(page);
            ++ref.usedPages;
        }
    const uint8_t* sig = &ref.bytes[ref.signaturePage * PageSize];
    ref.deviceCode = sig[ImageDeviceCodeOffset];
    ref.versionMajor = sig[ImageVersionMajorOffset];
    ref.versionMinor = sig[ImageVersionMinorOffset];
    return ref;
}

int SignaturePageOf(uint8_t deviceCode) {
    switch (deviceCode) {
    case 0x81: case 0x82: return 29;
    case 0x83: return 62;
    case 0x84: return 124;
    default: return -1;
    }
}

bool Starts(const std::wstring& text, const wchar_t* head) { return text.compare(0, wcslen(head), head) == 0; }

bool HasBox(const wchar_t* text) {
    for (const std::wstring& box : fake::BoxTexts())
        if (box == text) return true;
    return false;
}

uint64_t DeadlineFor(const ZelvaneCase& c) {
    // Every awaited reply costs at most its bound and the wait for it once
    // more as an owed reply; a page awaits seven.
    (void)c;
    return 30000 + static_cast<uint64_t>(Reference().usedPages + 2) * 7 * (ZelvaneReplyBoundMs + ZelvaneOwedReplyWaitMs);
}

// When the device refuses a step of the page work and its refusal reaches the
// program, the programming ends there: no packet follows the refused one in
// the run. The refusal surely reached the program when the device answers
// well within the reply wait and no fault but packets changed on their way in
// has fired in the world until the next packet (a late reply, a failed call
// or a read of nothing before it could have put another byte in its place).
void CheckNothingAfterRefusal(const ZelvaneCase& c, size_t firstEntry, std::vector<std::string>& v) {
    if (c.device < 0) return;
    if (c.scenario.devices[c.device].latencyUs + 12000 >= ZelvaneReplyBoundMs * 1000) return;
    const std::vector<sim::RecordEntry>& record = sim::Record();
    const sim::RecordEntry* refused = nullptr;
    for (size_t i = 0; i < record.size(); ++i) {
        const sim::RecordEntry& e = record[i];
        if (e.what == sim::EntryFault && e.fault != sim::FaultInbound) return;
        if (i < firstEntry || e.what != sim::EntryPacket || e.device != static_cast<uint32_t>(c.device)) continue;
        if (refused) {
            v.push_back(std::string("the device refused a packet (") + sim::PacketKindName(refused->kind) +
                        "), and the run went on with another (" +
                        (e.kind < sim::PacketKindCount ? sim::PacketKindName(e.kind) : "one it does not know") + ")");
            return;
        }
        const bool pageWork = e.kind == sim::PacketSelectPage || e.kind == sim::PacketErasePage ||
                              e.kind == sim::PacketWriteHalf || e.kind == sim::PacketWriteSignature;
        if (pageWork && e.fate == sim::PacketIgnored) refused = &e;
    }
}

const char* AnswerText(MessageBoxAnswer a) { return a == AnswerYes ? "Yes" : a == AnswerNo ? "No" : "OK"; }

}  // namespace

const ReferenceImage& Reference() {
    static const ReferenceImage ref = ReadReference();
    return ref;
}

namespace {

// The packets a clean run sends, about.
PacketPlan ZelvanePlan(bool fromApplication) {
    const uint32_t pages = Reference().usedPages;
    PacketPlan plan;
    plan.packets[sim::PacketEnterBootloader] = fromApplication ? 1 : 0;
    plan.packets[sim::PacketGetInfo] = 2;
    plan.packets[sim::PacketSelectPage] = pages + 1;
    plan.packets[sim::PacketErasePage] = pages + 1;
    plan.packets[sim::PacketWriteHalf] = 2 * pages;
    plan.packets[sim::PacketSetKeys] = 2;
    plan.packets[sim::PacketWriteSignature] = 1;
    plan.packets[sim::PacketReset] = 1;
    return plan;
}

// A healthy unit of the image's device code at an older version, alone on
// the bus, and one fault from the policy's table of survivable faults: the
// update must succeed.
ZelvaneCase MakeSurvivableZelvaneCase(uint64_t seed) {
    Rng rng(seed ^ 0x5EB71AB2ull);
    const ReferenceImage& ref = Reference();
    ZelvaneCase c;
    sim::Scenario& s = c.scenario;
    s.tickStart = RandomTickStart(rng);
    s.callCostUs = RandomCallCostUs(rng);
    sim::DeviceSpec ours;
    ours.serial = ApplicationSerial;
    ours.startInBootloader = rng.Percent(30);
    ours.latencyUs = rng.Range(0, 20000);
    for (uint8_t& b : ours.identity) b = static_cast<uint8_t>(rng.Next());
    ours.deviceCode = ref.deviceCode;
    ours.appVersionMajor = ref.versionMajor > 0 ? ref.versionMajor - 1 : 0;
    ours.appVersionMinor = static_cast<int>(rng.Range(0, 9));
    ours.reenumerateMs = rng.Range(0, 1800);
    ours.resetMs = rng.Range(0, 1000);
    s.devices.push_back(ours);
    c.device = 0;
    c.answers = {AnswerYes, AnswerYes, AnswerYes};
    c.survivable =
        AddSurvivableFault(rng, ZelvaneSurvivable(), s, ZelvanePlan(!ours.startInBootloader), ours.latencyUs);
    DrawRecoveryAndBoxTime(rng, c);
    c.deadlineMs = DeadlineFor(c);
    return c;
}

}  // namespace

ZelvaneCase MakeZelvaneCase(uint64_t seed) {
    // One case in ten, from a stream of its own so that the others stay as
    // they were drawn before, holds only a fault the policy promises to survive.
    if (Rng(seed ^ 0x5EB71AB3ull).Percent(10)) return MakeSurvivableZelvaneCase(seed);
    Rng rng(seed ^ 0x2E17A7E5ull);
    const ReferenceImage& ref = Reference();
    ZelvaneCase c;
    sim::Scenario& s = c.scenario;
    s.tickStart = RandomTickStart(rng);
    s.callCostUs = RandomCallCostUs(rng);

    sim::DeviceSpec ours;
    ours.serial = ApplicationSerial;
    ours.product = RandomProduct(rng);
    ours.startInBootloader = rng.Percent(30);
    switch (rng.Weighted({10, 55, 25, 10})) {
    case 0: ours.latencyUs = 0; break;
    case 1: ours.latencyUs = rng.Range(1, 1500); break;
    case 2: ours.latencyUs = rng.Range(1500, 20000); break;
    default: ours.latencyUs = rng.Range(90000, 120000); break;  // about the reply time-out
    }
    for (uint8_t& b : ours.identity) b = static_cast<uint8_t>(rng.Next());
    static const uint8_t otherCodes[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x80, 0x00, 0xFF};
    ours.deviceCode = rng.Percent(88) ? ref.deviceCode : otherCodes[rng.Below(8)];
    if (rng.Percent(35)) {
        ours.appVersionMajor = -1;
        ours.appVersionMinor = -1;
    } else if (rng.Percent(10)) {
        ours.appVersionMajor = 0xFF;
        ours.appVersionMinor = 0xFF;
    } else {
        ours.appVersionMajor = static_cast<int>(ref.versionMajor) + static_cast<int>(rng.Range(0, 2)) - 1;
        if (ours.appVersionMajor < 0) ours.appVersionMajor = 0;
        ours.appVersionMinor = static_cast<int>(rng.Range(0, 9));
    }
    switch (rng.Weighted({80, 5, 7, 8})) {
    case 0: ours.reenumerateMs = rng.Range(0, 1900); break;
    case 1: ours.reenumerateMs = rng.Range(1900, 2100); break;
    case 2: ours.reenumerateMs = rng.Range(2100, 5000); break;
    default: ours.reenumerateMs = 0xFFFFFFFFu; break;
    }
    ours.resetMs = rng.Range(0, 1000);

    // Other bridge devices, before or after ours; their serials, the longest
    // cut to 255 characters by the library.
    static const std::vector<std::string> foreign = {"ZQ02", "ABCD", "XY~", "ZQBLD", "ZQBLD~~",
                                                     "", "zq01", std::string(300, '~')};
    const DrawnBus bus = AddRandomForeignDevices(rng, s, ours, foreign);
    c.device = bus.device;
    if (c.device >= 0) {
        ours.comebackIndex = rng.Percent(70) ? -1 : static_cast<int>(rng.Below(bus.others + 1));
        s.devices[c.device].comebackIndex = ours.comebackIndex;
    }

    for (int i = 0; i < 3; ++i) c.answers.push_back(rng.Percent(60) ? AnswerYes : AnswerNo);

    if (c.device >= 0) {
        uint32_t pages = ref.usedPages;
        PacketPlan plan;
        plan.packets[sim::PacketEnterBootloader] = ours.startInBootloader ? 0 : 1;
        plan.packets[sim::PacketGetInfo] = 2;
        plan.packets[sim::PacketSelectPage] = pages + 1;
        plan.packets[sim::PacketErasePage] = pages + 1;
        plan.packets[sim::PacketWriteHalf] = 2 * pages;
        plan.packets[sim::PacketSetKeys] = 2;
        plan.packets[sim::PacketWriteSignature] = 1;
        plan.packets[sim::PacketReset] = 1;
        std::vector<sim::PacketKind> kinds = {sim::PacketEnterBootloader, sim::PacketGetInfo,
                                              sim::PacketSelectPage,      sim::PacketErasePage,
                                              sim::PacketWriteHalf,       sim::PacketSetKeys,
                                              sim::PacketWriteSignature,  sim::PacketReset};
        uint64_t durationMs = ReenumerationPauseMs + pages * (7 * (ours.latencyUs / 1000 + 1) + 20);
        uint32_t faults = rng.Weighted({15, 45, 25, 15});
        for (uint32_t i = 0; i < faults; ++i)
            AddRandomFault(rng, s, static_cast<uint32_t>(c.device), plan, kinds, ours.latencyUs, s.callCostUs,
                           durationMs);
        // Work each packet starts, in the order of `kinds`: a page erase about
        // 10 ms, a half page about 2 ms, the signature about 1 ms.
        const uint32_t reply = ours.latencyUs + 1000;
        const std::vector<uint32_t> workUs = {reply, reply, reply, 12000, 3000, reply, 2000, reply};
        if (rng.Percent(25)) AddRandomPowerCut(rng, s, plan, kinds, workUs, durationMs);
        if (rng.Percent(8)) c.closeAtMs = rng.Range(1, static_cast<uint32_t>(durationMs));

        // A packet changed on its way in, from a stream of its own: a byte
        // of a half page (the page CRC tells), a half's number beyond the
        // page or a page beyond the flash (the bootloader refuses), a key
        // (the next erase is refused) or the signature (its read-back
        // tells). Every page is erased before it is written, so the next
        // update mends what the device did.
        Rng inbound(seed ^ 0x2B0DC4A5ull);
        if (inbound.Percent(60)) {
            const uint32_t halves = 2 * pages;
            std::vector<InboundTarget> targets = {
                {sim::PacketWriteHalf, 1, halves, 2, 257, sim::InboundXor, {0xFF, 0x80, 0x01, 0x10}, 30},
                {sim::PacketWriteHalf, 1, halves, 2, 257, sim::InboundSet, {0xFF, 0x01}, 5},
                {sim::PacketWriteHalf, 1, halves, 1, 1, sim::InboundSet, {0x80, 0x04}, 30},
                {sim::PacketSelectPage, 1, pages + 1, 1, 1, sim::InboundSet, {0x80}, 15},
                {sim::PacketSetKeys, 1, 1, 1, 2, sim::InboundXor, {0x01, 0xFF}, 10},
                {sim::PacketWriteSignature, 1, 1, 1, 2, sim::InboundXor, {0x01, 0x80}, 10},
            };
            AddRandomInboundFault(inbound, s, targets);
        }
    }
    DrawRecoveryAndBoxTime(rng, c);
    c.runs = rng.Percent(40) ? 2 : 1;
    c.deadlineMs = DeadlineFor(c);
    return c;
}

ZelvaneCase ZelvaneCaseFromText(const std::string& scenarioText, const std::vector<MessageBoxAnswer>& answers) {
    ZelvaneCase c;
    std::string error;
    if (!sim::ParseScenario(scenarioText, c.scenario, error)) {
        fprintf(stderr, "bad scenario: %s\n", error.c_str());
        abort();
    }
    c.device = -1;
    for (size_t i = 0; i < c.scenario.devices.size(); ++i)
        if (c.scenario.devices[i].serial == ApplicationSerial) {
            c.device = static_cast<int>(i);
            break;
        }
    c.answers = answers;
    c.deadlineMs = DeadlineFor(c);
    return c;
}

Outcome RunZelvaneOnce(const ZelvaneCase& c, std::vector<std::string>& v, WorkerRun* workerRun) {
    const ReferenceImage& ref = Reference();
    Outcome outcome = OutcomeNotUpdated;
    fake::ResetShell();
    fake::ScriptAnswers(c.answers);
    TakeLinkLockBreaches();
    const size_t firstEntry = sim::Record().size();
    uint32_t handlesBefore = sim::OpenHandles();
    uint32_t resetsBefore = sim::PacketsSeen(sim::PacketReset);
    uint32_t keysBefore = sim::PacketsSeen(sim::PacketSetKeys);
    const uint32_t signaturesBefore = sim::PacketsSeen(sim::PacketWriteSignature);
    const uint32_t halvesBefore = sim::PacketsSeen(sim::PacketWriteHalf);
    std::vector<uint8_t> flashBefore;
    if (c.device >= 0) flashBefore = sim::McuFlash(static_cast<uint32_t>(c.device));
    const WorkerRun run =
        RunWorkerUnderDeadline(UpdateWorker, c.deadlineMs, c.boxThinkMs, Rules(), v, c.closeAtMs);
    if (workerRun) *workerRun = run;
    const bool hitDeadline = run.hitDeadline;
    const uint32_t rc = run.result;
    CheckDeviceLog(firstEntry, {}, v);
    if (!run.closed) CheckNothingAfterRefusal(c, firstEntry, v);

    const std::vector<fake::ShellEvent> draws = fake::EventsOf(fake::DrawEvent);
    bool success = false;
    bool declined = false;
    for (const fake::ShellEvent& e : fake::EventsOf(fake::BoxEvent))
        if (e.boxKind == QuestionYesNoBox && e.answer == AnswerNo) declined = true;
    if (fake::EndedWith() != -1) v.push_back("Zelvane ended the process");
    if (fake::MainWindowClosed()) v.push_back("Zelvane closed its main window");
    if (!run.closed && sim::OpenHandles() > handlesBefore && !HasBox(McuTexts[McuHandleNotClosedText].text))
        v.push_back("a device handle was left open");

    if (run.closed) {
        // The process ended wherever the worker was; the recovery run shows
        // what it left.
        outcome = OutcomeClosed;
    } else if (hitDeadline) {
        outcome = OutcomeHung;
        v.push_back("the run did not end within " + std::to_string(c.deadlineMs) + " ms of virtual time");
    } else if (draws.empty()) {
        outcome = OutcomeNotFound;
        if (rc != 1) v.push_back("a failed first search returned " + std::to_string(rc) + ", not 1");
        if (fake::BoxTexts().empty()) v.push_back("a failed first search showed no message");
    } else {
        bool shape = draws.size() == 4 && draws[0].line == UpperStatusLine &&
                     Starts(draws[0].text, McuTexts[McuUpdatingText].text) && draws[1].line == LowerStatusLine &&
                     Starts(draws[1].text, McuTexts[McuDoNotPowerOffText].text) && draws[2].line == UpperStatusLine &&
                     draws[3].line == LowerStatusLine && Starts(draws[3].text, McuTexts[McuPowerCycleText].text);
        if (!shape) v.push_back("the texts drawn are not the four of a run");
        if (rc != 0) v.push_back("a run past the first search returned " + std::to_string(rc));
        success = draws.size() >= 3 && Starts(draws[2].text, McuTexts[McuUpdateOkText].text);
        outcome = success ? OutcomeSuccess : declined ? OutcomeDeclined : OutcomeNotUpdated;
    }

    // A valid signature this run wrote says the application is whole: the
    // bootloader starts it at the next power-up. So every used page holds
    // the image, whatever the run ended in; and the signature came only
    // after every used page's two halves.
    if (c.device >= 0 && sim::PacketsSeen(sim::PacketWriteSignature) != signaturesBefore &&
        sim::StoredSignature(static_cast<uint32_t>(c.device)) == ValidationSignature) {
        const std::vector<uint8_t>& flash = sim::McuFlash(static_cast<uint32_t>(c.device));
        for (uint32_t page = 0; page < PageCount; ++page) {
            if (!ref.used[page] || memcmp(&flash[page * PageSize], &ref.bytes[page * PageSize], PageSize) == 0)
                continue;
            v.push_back("the unit holds a valid signature, but page " + std::to_string(page) +
                        " differs from the image");
            break;
        }
        if (sim::PacketsSeen(sim::PacketWriteHalf) - halvesBefore < 2 * ref.usedPages)
            v.push_back("the signature was written before every used page was");
    }
    if (!run.closed && sim::PacketsSeen(sim::PacketReset) != resetsBefore && !success)
        v.push_back("the device was reset but the run says not updated");
    if (declined) {
        if (success) v.push_back("updated although a question was answered No");
        if (sim::PacketsSeen(sim::PacketSetKeys) != keysBefore) v.push_back("flash keys sent after a No");
        if (c.device >= 0 && sim::McuFlash(static_cast<uint32_t>(c.device)) != flashBefore)
            v.push_back("the flash changed after a No");
    }
    if (success) {
        if (c.device < 0) {
            v.push_back("success reported without a device of ours");
        } else {
            uint32_t d = static_cast<uint32_t>(c.device);
            uint8_t code = c.scenario.devices[d].deviceCode;
            int last = SignaturePageOf(code);
            if (code != ref.deviceCode || last < 0) {
                v.push_back("success reported on a device with code " + std::to_string(code));
            } else {
                const std::vector<uint8_t>& flash = sim::McuFlash(d);
                for (int page = 9; page <= last; ++page) {
                    if (!ref.used[page]) continue;
                    if (memcmp(&flash[page * PageSize], &ref.bytes[page * PageSize], PageSize) != 0) {
                        v.push_back("success reported but page " + std::to_string(page) +
                                    " differs from the image");
                        break;
                    }
                }
            }
            if (sim::StoredSignature(d) != ValidationSignature)
                v.push_back("success reported but the stored signature is " +
                            std::to_string(sim::StoredSignature(d)));
            if (sim::McuKeysSet(d)) v.push_back("success reported with the flash keys still set");
        }
    }
    return outcome;
}

namespace {

// The recovery step: the user power-cycles the unit and starts Zelvane again,
// in a new process, with nothing going wrong and every question answered Yes;
// after its reset the device runs the new application.
Recovery RecoverZelvane(const ZelvaneCase& c, std::vector<std::string>& violations) {
    if (c.device < 0) return RecoveryCannotNoDevice;
    const uint32_t d = static_cast<uint32_t>(c.device);
    const sim::DeviceSpec& spec = c.scenario.devices[d];
    if (spec.deviceCode != Reference().deviceCode) return RecoveryCannotOtherDevice;
    // A page's replies come up to about 12 ms after its packets.
    if (spec.latencyUs + 12000 >= ZelvaneReplyBoundMs * 1000) return RecoveryCannotTooSlow;
    PowerCycleForRecovery(c.recoveryOffMs, c.recoveryTick);
    // From its application the device must be back in its bootloader within
    // the program's 2000 ms wait.
    if (!sim::InBootloader(d) && spec.reenumerateMs >= 1900 && spec.reenumerateMs != 0xFFFFFFFFu)
        return RecoveryCannotLateReturn;
    ZelvaneCase fresh = c;
    fresh.answers.clear();
    fresh.closeAtMs = 0;
    std::vector<std::string> v;
    Outcome outcome = RunZelvaneOnce(fresh, v);
    if (outcome != OutcomeSuccess)
        v.push_back(std::string("the run after the power cycle ended ") + OutcomeName(outcome) + ", not in success");
    sim::AdvanceUs(uint64_t(spec.resetMs) * 1000u + 1000u);
    uint32_t count = 0;
    sim::CountDevices(&count);  // a call, at which the device comes back from its reset
    if (outcome == OutcomeSuccess && (!sim::Attached(d) || sim::InBootloader(d)))
        v.push_back("after the reset the device does not run its application");
    for (const std::string& text : v) violations.push_back("recovery: " + text);
    return v.empty() ? RecoveryRecovered : RecoveryFailed;
}

// The time a case's runs took besides their boxes: the first run's and all
// of them, each with whether its runs ran to their own end (not closed, not
// stopped by the deadline), and the faults that fired in the first run.
struct RunsTime {
    uint64_t firstMs = 0;
    bool firstTimed = false;
    uint32_t firstFaults = 0;
    uint64_t allMs = 0;
    bool allTimed = false;
    bool firstProgrammed = false;  // the first run sent the flash keys: it came to program the unit
};

// The case's runs from a fresh world, in one process: the first, then a run
// more for each time the case chooses Update Firmware again, on the device
// as the run before left it (a closed window ended the process).
// `factoryPages` receives our device's bootloader pages as the world began.
void RunZelvaneRuns(const ZelvaneCase& c, RunResult& result, std::vector<uint8_t>& factoryPages, RunsTime& time) {
    sim::Reset(c.scenario);
    factoryPages.clear();
    if (c.device >= 0) {
        const std::vector<uint8_t>& flash = sim::McuFlash(static_cast<uint32_t>(c.device));
        factoryPages.assign(flash.begin(), flash.begin() + 9 * PageSize);
    }
    WorkerRun worker;
    result.outcomes.push_back(RunZelvaneOnce(c, result.violations, &worker));
    time.firstMs = time.allMs = worker.activeMs;
    time.firstTimed = time.allTimed = !worker.closed && !worker.hitDeadline;
    time.firstFaults = FaultsFired();
    time.firstProgrammed = sim::PacketsSeen(sim::PacketSetKeys) > 0;
    ZelvaneCase again = c;
    again.closeAtMs = 0;
    for (uint32_t run = 2; run <= c.runs && result.outcomes[0] != OutcomeClosed; ++run) {
        std::vector<std::string> more;
        result.outcomes.push_back(RunZelvaneOnce(again, more, &worker));
        time.allMs += worker.activeMs;
        time.allTimed = time.allTimed && !worker.closed && !worker.hitDeadline;
        for (const std::string& v : more) result.violations.push_back("run " + std::to_string(run) + ": " + v);
    }
}

}  // namespace

// Zelvane has one pause, the time it gives the device to come back in its
// bootloader, taken once in every run with or without faults; it sends
// nothing again. After one fault the wait that missed its reply runs out in
// full and the next packet waits for that reply as an owed one; a reply
// later than both lands in a later wait, which then fails or runs out too.
// So a fault costs at most two such pairs of waits, each with its poll
// pauses, and one reply the device takes its latency over; a reply that
// comes late holds back every reply behind it, so a late one costs its delay
// besides. A run that fell behind for good, or that waits out its bound
// again and again, goes far beyond this.
const uint32_t WaitsOutAfterOneFault = 2;

uint64_t ZelvaneAllowancePerFaultMs(const ZelvaneCase& c) {
    uint64_t latencyMs = 0;
    for (const sim::DeviceSpec& d : c.scenario.devices)
        latencyMs = d.latencyUs / 1000 + 1 > latencyMs ? d.latencyUs / 1000 + 1 : latencyMs;
    return WaitsOutAfterOneFault * (ZelvaneReplyBoundMs + ZelvaneOwedReplyWaitMs + 2 * ZelvanePollPauseMs) +
           latencyMs + LongestLateReplyMs(c.scenario);
}

RunResult RunZelvaneCase(const ZelvaneCase& c) {
    RunResult result;
    const ReferenceImage& ref = Reference();
    result.scenarioText = sim::SerializeScenario(c.scenario);
    result.caseText = "answers";
    for (MessageBoxAnswer a : c.answers) result.caseText += std::string(" ") + AnswerText(a);
    result.caseText += "; our device " + std::to_string(c.device) + "; deadline " + std::to_string(c.deadlineMs) +
                       " ms; box think time " + std::to_string(c.boxThinkMs) +
                       " ms; image code " + std::to_string(ref.deviceCode) + " version " +
                       std::to_string(ref.versionMajor) + "." + std::to_string(ref.versionMinor) + ", " +
                       std::to_string(ref.usedPages) + " pages" + (c.runs > 1 ? "; two runs" : "") +
                       (c.closeAtMs ? "; closed at " + std::to_string(c.closeAtMs) + " ms" : "") +
                       "; recovery power cycle " + std::to_string(c.recoveryOffMs) + " ms, tick " +
                       std::to_string(c.recoveryTick) + (c.survivable ? std::string("; survivable: ") + c.survivable : "");

    // The time invariant's measure: the same case without its faults, from a
    // fresh world, first, so that the story of a failing seed is the case's
    // own. It counts only when a fault fired; otherwise the case ran as its
    // fault-free twin and the twin's result is dropped.
    const sim::Scenario clean = WithoutFaults(c.scenario);
    const bool hasFaults = sim::SerializeScenario(clean) != result.scenarioText;
    RunResult twinResult;
    RunsTime twinTime;
    std::vector<uint8_t> twinPages;
    if (hasFaults) {
        ZelvaneCase twin = c;
        twin.scenario = clean;
        twin.closeAtMs = 0;
        RunZelvaneRuns(twin, twinResult, twinPages, twinTime);
    }

    // The bootloader's own pages, which no command writes.
    std::vector<uint8_t> factoryPages;
    RunsTime time;
    RunZelvaneRuns(c, result, factoryPages, time);
    result.faultsFired = FaultsFired();
    if (c.device >= 0) result.cutPhases = CutPhasesOf(static_cast<uint32_t>(c.device));
    if (c.survivable && result.outcomes.front() != OutcomeSuccess)
        result.violations.push_back(std::string("the case's only fault is one the policy promises to survive (") +
                                    c.survivable + "), and the run ended " + OutcomeName(result.outcomes.front()) +
                                    ", not in success");
    if (result.outcomes.back() != OutcomeSuccess) result.recovery = RecoverZelvane(c, result.violations);
    if (c.device >= 0) {
        const std::vector<uint8_t>& flash = sim::McuFlash(static_cast<uint32_t>(c.device));
        if (!std::equal(factoryPages.begin(), factoryPages.end(), flash.begin()))
            result.violations.push_back("the bootloader's own pages 0 to 8 changed");
    }

    // The first run starts from the same world and answers as its twin's,
    // so it is held to the twin's first run. A later run starts on the device
    // as the run before left it: when the runs ended as the twin's did, the
    // whole case is held to the twin's; otherwise a fault sent the user down
    // another way (a failed run done again where the twin's unit was already
    // resetting), which says nothing of the link's pace.
    if (hasFaults && result.faultsFired > 0 && time.firstTimed) {
        for (const std::string& v : twinResult.violations) result.violations.push_back("without faults: " + v);
        const uint64_t allowanceMs = ZelvaneAllowancePerFaultMs(c);
        if (!twinTime.allTimed) {
            result.violations.push_back("without faults: the run did not run to its end");
        } else if (time.firstProgrammed && !twinTime.firstProgrammed) {
            // A first run that came to program the unit where its twin did
            // not (a fault having brought the unit into its bootloader, or
            // given it the time to come back, that the twin's did not have)
            // took a longer way than the twin, whether or not it ended as the
            // twin did: its time says nothing of the link's pace.
        } else if (time.allTimed && result.outcomes == twinResult.outcomes) {
            CheckTimeAgainstFaultFree(time.allMs, twinTime.allMs, result.faultsFired, allowanceMs, result.violations);
        } else if (time.firstFaults > 0) {
            std::vector<std::string> first;
            CheckTimeAgainstFaultFree(time.firstMs, twinTime.firstMs, time.firstFaults, allowanceMs, first);
            for (const std::string& v : first) result.violations.push_back("first run: " + v);
        }
    }
    return result;
}

}  // namespace chaos
