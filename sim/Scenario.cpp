// Scenario text: what the simulated world looks like and which faults it
// injects. One directive per line; '#' starts a comment; blank lines are
// skipped. Numbers are decimal or 0x-hexadecimal. Texts may be written in
// double quotes (\" and \\ inside); an unquoted text ends at a blank.
//
//   tick-start N            tick counter at time 0 (e.g. 0xFFFFF000 wraps it mid-update)
//   call-cost-us N          virtual time each library call costs (native binding), default 2
//   log PATH                stand-in DLL: the device log goes there, line by line
//   flash-out PATH          stand-in DLL: the FPGA flash of device 0 is saved there
//   mcu-flash-out PATH      stand-in DLL: the microcontroller flash of device 0 is saved there
//
//   device KEY=VALUE ...    one attached device; devices are numbered 0, 1, ... in
//                           the order of their lines, and start on the bus in that order.
//     serial=ZQ01           application-mode serial; any other value makes a foreign
//                           device, which answers strings and handles but ignores packets
//     product="ZQ Bridge"   product string
//     mode=application|bootloader
//     latency-us=1000       every reply is due this long after its packet
//     flash-size=4M         SPI flash size: N, NK or NM bytes, at most 16M
//     erase-ms=8000         chip erase time
//     stays-busy=yes|no     yes: a chip erase never ends
//     identity=ZQBL         the bootloader's 4 identity bytes: 4 characters or 0x + 8 hex digits
//     device-code=0x84      bootloader device code
//     app-version=1.3|erased  the old application in the microcontroller flash, or none
//     reenumerate-ms=800|never  time off the bus when the application starts the bootloader
//     reset-ms=500          time off the bus after a bootloader reset
//     comeback-index=0|last bus index the device takes when it comes back
//
//   fail OP K [times N]     the K-th call of OP (count string open close read write
//                           flush queue) fails with the injected-failure status, and
//                           the N-1 calls of OP after it too (default N = 1)
//   reply KIND K FAULT      the K-th packet of KIND (select-speed fpga-mode write-enable
//                           chip-erase read-status page-program enter-bootloader get-info
//                           select-page erase-page write-half set-keys write-signature
//                           reset) gets a faulty reply. FAULT: wrong (every reply byte
//                           XOR 5A), none, late MS (due MS later), nocrc (write-half:
//                           its two CRC bytes never come)
//   zero-read K             the K-th ReadDevice succeeds with 0 bytes read and consumes nothing
//   unplug D at-ms T        device D leaves the bus at T ms
//   unplug D at-packet KIND K  device D leaves the bus when the K-th packet of KIND
//                           arrives; a packet to D is then lost
//   power-cut at-ms T [off-ms D]  every device loses its power at T ms and
//                           comes back D ms later (default 1000); what that does to
//                           the flashes and the modes: sim/Power.cpp
//   power-cut at-packet KIND K [after-us U] [off-ms D]  the cut comes U us after the
//                           K-th packet of KIND arrived (so it can fall inside the work
//                           the packet starts); U = 0 (default): at its arrival, and the
//                           packet is lost
//   plug D at-ms T          device D comes back at T ms, powered up in the mode of its
//                           device line, with its flash contents kept
//
//   replay PATH [slack-ms=20]  answer every call from a recording of the recording
//                           SiUSBXp.dll instead of from devices (sim/Replay.cpp); a call
//                           may come at most slack-ms earlier after the one before it
//                           than recorded. Takes the place of device and fault lines.
//
// Packet and call counters run over the whole world from its start.
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "SimState.h"

namespace sim {
namespace {

// Splits a line into words; a double-quoted stretch belongs to its word.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        word += line[i + 1];
                        i += 2;
                    } else if (line[i] == '"') {
                        ++i;
                        closed = true;
                        break;
                    } else {
                        word += line[i++];
                    }
                }
                if (!closed) {
                    error = "unterminated quoted text";
                    return false;
                }
            } else {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return true;
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = 0;
    unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    if (*end != 0 || parsed > limit) return false;
    value = parsed;
    return true;
}

bool ParseSize(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t unit = 1;
    std::string digits = text;
    char last = text[text.size() - 1];
    if (last == 'K' || last == 'k') unit = 1024;
    if (last == 'M' || last == 'm') unit = 1024 * 1024;
    if (unit != 1) digits = text.substr(0, text.size() - 1);
    uint64_t count = 0;
    if (!ParseNumber(digits, 1ull << 24, count)) return false;
    value = count * unit;
    return true;
}

bool ParseYesNo(const std::string& text, bool& value) {
    if (text == "yes") value = true;
    else if (text == "no") value = false;
    else return false;
    return true;
}

bool ParseIdentity(const std::string& text, uint8_t identity[4]) {
    if (text.size() == 4) {
        for (int i = 0; i < 4; ++i) identity[i] = static_cast<uint8_t>(text[i]);
        return true;
    }
    uint64_t value = 0;
    if (text.size() != 10 || text.compare(0, 2, "0x") != 0 || !ParseNumber(text, 0xFFFFFFFFull, value)) return false;
    for (int i = 0; i < 4; ++i) identity[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return true;
}

bool ParseVersion(const std::string& text, int& major, int& minor) {
    if (text == "erased") {
        major = minor = -1;
        return true;
    }
    size_t dot = text.find('.');
    uint64_t a = 0, b = 0;
    if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), 255, a) ||
        !ParseNumber(text.substr(dot + 1), 255, b))
        return false;
    major = static_cast<int>(a);
    minor = static_cast<int>(b);
    return true;
}

bool ParseDevice(const std::vector<std::string>& words, DeviceSpec& device, std::string& error) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected KEY=VALUE, got \"" + word + "\"";
            return false;
        }
        std::string key = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        uint64_t number = 0;
        bool ok = true;
        if (key == "serial") {
            ok = value.size() < 256;
            device.serial = value;
        } else if (key == "product") {
            ok = value.size() < 256;
            device.product = value;
        } else if (key == "mode") {
            ok = value == "application" || value == "bootloader";
            device.startInBootloader = value == "bootloader";
        } else if (key == "latency-us") {
            ok = ParseNumber(value, 0xFFFFFFFFull, number);
            device.latencyUs = static_cast<uint32_t>(number);
        } else if (key == "flash-size") {
            ok = ParseSize(value, number) && number > 0 && number <= (1u << 24);
            device.flashSize = static_cast<uint32_t>(number);
        } else if (key == "erase-ms") {
            ok = ParseNumber(value, 0xFFFFFFFFull, number);
            device.eraseMs = static_cast<uint32_t>(number);
        } else if (key == "stays-busy") {
            ok = ParseYesNo(value, device.flashStaysBusy);
        } else if (key == "identity") {
            ok = ParseIdentity(value, device.identity);
        } else if (key == "device-code") {
            ok = ParseNumber(value, 255, number);
            device.deviceCode = static_cast<uint8_t>(number);
        } else if (key == "app-version") {
            ok = ParseVersion(value, device.appVersionMajor, device.appVersionMinor);
        } else if (key == "reenumerate-ms") {
            if (value == "never") device.reenumerateMs = NeverMs;
            else ok = ParseNumber(value, 0xFFFFFFFEull, number), device.reenumerateMs = static_cast<uint32_t>(number);
        } else if (key == "reset-ms") {
            ok = ParseNumber(value, 0xFFFFFFFFull, number);
            device.resetMs = static_cast<uint32_t>(number);
        } else if (key == "comeback-index") {
            if (value == "last") device.comebackIndex = -1;
            else ok = ParseNumber(value, 255, number), device.comebackIndex = static_cast<int>(number);
        } else {
            error = "unknown device key \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad value for " + key + ": \"" + value + "\"";
            return false;
        }
    }
    return true;
}

bool ParseCount(const std::string& text, uint32_t& value, const char* what, std::string& error) {
    uint64_t number = 0;
    if (!ParseNumber(text, 0xFFFFFFFFull, number) || number == 0) {
        error = std::string("bad ") + what + " \"" + text + "\" (a number from 1)";
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

bool ParseDirective(const std::vector<std::string>& words, Scenario& s, std::vector<uint32_t>& deviceRefs,
                    std::string& error) {
    const std::string& name = words[0];
    const size_t n = words.size();
    uint64_t number = 0;
    if (name == "tick-start" || name == "call-cost-us") {
        if (n != 2 || !ParseNumber(words[1], 0xFFFFFFFFull, number)) {
            error = name + " takes one number";
            return false;
        }
        (name == "tick-start" ? s.tickStart : s.callCostUs) = static_cast<uint32_t>(number);
        return true;
    }
    if (name == "log" || name == "flash-out" || name == "mcu-flash-out") {
        if (n != 2 || words[1].empty()) {
            error = name + " takes one path";
            return false;
        }
        (name == "log" ? s.logPath : name == "flash-out" ? s.flashOutPath : s.mcuFlashOutPath) = words[1];
        return true;
    }
    if (name == "replay") {
        if ((n != 2 && n != 3) || words[1].empty()) {
            error = "expected: replay PATH [slack-ms=N]";
            return false;
        }
        if (n == 3) {
            if (words[2].compare(0, 9, "slack-ms=") != 0 || !ParseNumber(words[2].substr(9), 3600000, number)) {
                error = "bad slack: \"" + words[2] + "\" (slack-ms=N, N at most 3600000)";
                return false;
            }
            s.replaySlackMs = static_cast<uint32_t>(number);
        }
        s.replayPath = words[1];
        return true;
    }
    if (name == "device") {
        DeviceSpec device;
        if (!ParseDevice(words, device, error)) return false;
        s.devices.push_back(device);
        return true;
    }
    if (name == "fail") {
        CallFault fault = {OpCount, 0, 1};
        if ((n != 3 && n != 5) || !OperationFromName(words[1], fault.op)) {
            error = "expected: fail count|string|open|close|read|write|flush|queue K [times N]";
            return false;
        }
        if (!ParseCount(words[2], fault.nth, "call number", error)) return false;
        if (n == 5 && (words[3] != "times" || !ParseCount(words[4], fault.times, "times", error))) {
            if (error.empty()) error = "expected \"times N\" after the call number";
            return false;
        }
        s.callFaults.push_back(fault);
        return true;
    }
    if (name == "reply") {
        ReplyFault fault = {PacketGetInfo, 0, ReplyWrong, 0};
        if (n < 4 || !PacketKindFromName(words[1], fault.kind)) {
            error = "expected: reply KIND K wrong|none|nocrc|late MS";
            return false;
        }
        if (!ParseCount(words[2], fault.nth, "packet number", error)) return false;
        const std::string& what = words[3];
        if (what == "wrong" && n == 4) fault.fault = ReplyWrong;
        else if (what == "none" && n == 4) fault.fault = ReplyNone;
        else if (what == "nocrc" && n == 4) fault.fault = ReplyNoCrc;
        else if (what == "late" && n == 5 && ParseNumber(words[4], 0xFFFFFFFFull, number)) {
            fault.fault = ReplyLate;
            fault.delayMs = static_cast<uint32_t>(number);
        } else {
            error = "bad reply fault (wrong, none, nocrc or late MS)";
            return false;
        }
        if (fault.fault == ReplyNoCrc && fault.kind != PacketWriteHalf) {
            error = "nocrc applies to write-half only";
            return false;
        }
        s.replyFaults.push_back(fault);
        return true;
    }
    if (name == "zero-read") {
        ZeroReadFault fault = {0};
        if (n != 2) {
            error = "zero-read takes one read number";
            return false;
        }
        if (!ParseCount(words[1], fault.nth, "read number", error)) return false;
        s.zeroReads.push_back(fault);
        return true;
    }
    if (name == "unplug" || name == "plug") {
        UnplugEvent event = {0, false, 0, PacketGetInfo, 0, name == "plug"};
        if (n < 4 || !ParseNumber(words[1], 255, number)) {
            error = name + " needs a device number and a time or packet";
            return false;
        }
        event.device = static_cast<uint32_t>(number);
        if (words[2] == "at-ms" && n == 4 && ParseNumber(words[3], 0xFFFFFFFFFFFull, number)) {
            event.atMs = number;
        } else if (name == "unplug" && words[2] == "at-packet" && n == 5 && PacketKindFromName(words[3], event.kind)) {
            event.atPacket = true;
            if (!ParseCount(words[4], event.nth, "packet number", error)) return false;
        } else {
            error = name == "plug" ? "expected: plug D at-ms T" : "expected: unplug D at-ms T | unplug D at-packet KIND K";
            return false;
        }
        s.unplugs.push_back(event);
        deviceRefs.push_back(event.device);
        return true;
    }
    if (name == "power-cut") {
        PowerCut cut = {false, 0, PacketGetInfo, 0, 0, DefaultPowerOffMs};
        size_t at = 0;
        if (n >= 3 && words[1] == "at-ms" && ParseNumber(words[2], 0xFFFFFFFFFFFull, number)) {
            cut.atMs = number;
            at = 3;
        } else if (n >= 4 && words[1] == "at-packet" && PacketKindFromName(words[2], cut.kind)) {
            cut.atPacket = true;
            if (!ParseCount(words[3], cut.nth, "packet number", error)) return false;
            at = 4;
        } else {
            error = "expected: power-cut at-ms T | power-cut at-packet KIND K, then after-us U, off-ms D";
            return false;
        }
        for (; at < n; at += 2) {
            bool known = at + 1 < n && ParseNumber(words[at + 1], 0xFFFFFFFFull, number);
            if (known && words[at] == "after-us" && cut.atPacket) cut.afterUs = static_cast<uint32_t>(number);
            else if (known && words[at] == "off-ms") cut.offMs = static_cast<uint32_t>(number);
            else {
                error = "bad power-cut option \"" + words[at] + "\" (after-us U at a packet, off-ms D)";
                return false;
            }
        }
        s.powerCuts.push_back(cut);
        return true;
    }
    error = "unknown directive \"" + name + "\"";
    return false;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Hex(uint64_t value, int digits) {
    char text[24];
    snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    Scenario scenario;
    scenario.devices.clear();
    std::vector<uint32_t> refs;
    std::vector<int> refLines;
    int replayLine = 0;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::vector<std::string> words;
        std::string reason;
        size_t before = refs.size();
        if (!SplitWords(line, words, reason) || (!words.empty() && !ParseDirective(words, scenario, refs, reason))) {
            error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        for (size_t i = before; i < refs.size(); ++i) refLines.push_back(number);
        if (!words.empty() && words[0] == "replay") replayLine = number;
    }
    if (!scenario.replayPath.empty() && (!scenario.devices.empty() || !scenario.callFaults.empty() ||
                                         !scenario.replyFaults.empty() || !scenario.zeroReads.empty() ||
                                         !scenario.unplugs.empty())) {
        error = "line " + std::to_string(replayLine) + ": a replay takes the place of device and fault lines";
        return false;
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        if (refs[i] >= scenario.devices.size()) {
            error = "line " + std::to_string(refLines[i]) + ": no device " + std::to_string(refs[i]);
            return false;
        }
    }
    out = scenario;
    return true;
}

std::string SerializeScenario(const Scenario& s) {
    std::ostringstream out;
    out << "tick-start " << Hex(s.tickStart, 8) << "\n";
    out << "call-cost-us " << s.callCostUs << "\n";
    if (!s.logPath.empty()) out << "log " << Quoted(s.logPath) << "\n";
    if (!s.flashOutPath.empty()) out << "flash-out " << Quoted(s.flashOutPath) << "\n";
    if (!s.mcuFlashOutPath.empty()) out << "mcu-flash-out " << Quoted(s.mcuFlashOutPath) << "\n";
    if (!s.replayPath.empty()) out << "replay " << Quoted(s.replayPath) << " slack-ms=" << s.replaySlackMs << "\n";
    for (const DeviceSpec& d : s.devices) {
        out << "device serial=" << Quoted(d.serial) << " product=" << Quoted(d.product)
            << " mode=" << (d.startInBootloader ? "bootloader" : "application") << " latency-us=" << d.latencyUs
            << " flash-size=" << d.flashSize << " erase-ms=" << d.eraseMs
            << " stays-busy=" << (d.flashStaysBusy ? "yes" : "no");
        uint32_t identity = (uint32_t(d.identity[0]) << 24) | (uint32_t(d.identity[1]) << 16) |
                            (uint32_t(d.identity[2]) << 8) | d.identity[3];
        out << " identity=" << Hex(identity, 8) << " device-code=" << Hex(d.deviceCode, 2) << " app-version=";
        if (d.appVersionMajor < 0) out << "erased";
        else out << d.appVersionMajor << "." << (d.appVersionMinor < 0 ? 0 : d.appVersionMinor);
        out << " reenumerate-ms=";
        if (d.reenumerateMs == NeverMs) out << "never";
        else out << d.reenumerateMs;
        out << " reset-ms=" << d.resetMs << " comeback-index=";
        if (d.comebackIndex < 0) out << "last";
        else out << d.comebackIndex;
        out << "\n";
    }
    for (const CallFault& f : s.callFaults)
        out << "fail " << OperationName(f.op) << " " << f.nth << " times " << (f.times ? f.times : 1) << "\n";
    for (const ReplyFault& f : s.replyFaults) {
        out << "reply " << PacketKindName(f.kind) << " " << f.nth << " " << ReplyFaultName(f.fault);
        if (f.fault == ReplyLate) out << " " << f.delayMs;
        out << "\n";
    }
    for (const ZeroReadFault& f : s.zeroReads) out << "zero-read " << f.nth << "\n";
    for (const UnplugEvent& e : s.unplugs) {
        out << (e.plugBack ? "plug " : "unplug ") << e.device;
        if (e.atPacket) out << " at-packet " << PacketKindName(e.kind) << " " << e.nth << "\n";
        else out << " at-ms " << e.atMs << "\n";
    }
    for (const PowerCut& c : s.powerCuts) {
        out << "power-cut";
        if (c.atPacket) out << " at-packet " << PacketKindName(c.kind) << " " << c.nth << " after-us " << c.afterUs;
        else out << " at-ms " << c.atMs;
        out << " off-ms " << c.offMs << "\n";
    }
    return out.str();
}

Scenario DefaultScenario() {
    Scenario scenario;
    scenario.devices.push_back(DeviceSpec());
    return scenario;
}

}  // namespace sim
