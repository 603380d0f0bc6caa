// The scenario text: what the simulated world looks like and which faults it
// injects. One directive per line; '#' starts a comment; blank lines are
// skipped. Numbers are decimal (a leading 0 is still decimal, never octal) or
// 0x-hexadecimal. Texts may be written in double quotes (\" and \\ inside);
// an unquoted text ends at a blank. A scenario holds at most MostDevices
// devices, whose flashes hold at most MostFlashBytes together; a path has at
// most MostPathLength characters.
//
// The directives and the device keys are the two tables below: each row
// names its words, says what they mean, and reads and writes them, so the
// parser, the serializer and the description (ScenarioFormat, shown in
// sim/README.md) come from the same rows. The names the format gives packet
// kinds, library operations and reply faults are the name tables beside them.
//
// Packet and call counters run over the whole world from its start.
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "NumberText.h"
#include "SimState.h"

namespace sim {
namespace {

// ---------------------------------------------------------------- names

const char* const PacketKindNames[PacketKindCount] = {
    "select-speed", "fpga-mode", "write-enable", "chip-erase", "read-status", "page-program",
    "enter-bootloader", "get-info", "select-page", "erase-page", "write-half", "set-keys",
    "write-signature", "reset",
};
const char* const OperationNames[OperationCount] = {
#define KIT_SCENARIO_OPERATION(ordinal, Name, Short, scenario, bytes, params, args, ...) scenario,
    KIT_BRIDGE_OPERATIONS(KIT_SCENARIO_OPERATION)
#undef KIT_SCENARIO_OPERATION
};
// In ReplyFaultKind order.
const char* const ReplyFaultNames[] = {"wrong", "late", "none", "nocrc"};
// In InboundChange order.
const char* const InboundChangeNames[] = {"xor", "set"};

// Joins with single blanks and none at the ends. The pointer may lead into the middle of a table,
// which ScenarioFormat uses to list the bootloader kinds apart.
std::string NameList(const char* const* names, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? " " : "") + names[i];
    return list;
}

// ---------------------------------------------------------------- words and values

typedef std::vector<std::string> Words;

// A value as a reason quotes it: cut to 40 characters, so that a refused
// 50 MB serial does not become a 50 MB line; a NUL byte shows as \0, any
// other control character as '?'.
std::string Shown(const std::string& text) {
    // Counts bytes of the text, not of the output: a NUL takes two characters there. Three dots
    // after the closing quote tell that the text was cut.
    const size_t most = 40;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < most; ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would count as below 0x20
        // and turn into '?'.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) out += "\\0";
        else out += c < 0x20 ? '?' : text[i];
    }
    return out + (text.size() > most ? "\"..." : "\"");
}

// Splits a line into words; a double-quoted stretch belongs to its word.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    // One pass over the line, a word per turn of the outer loop. A carriage return counts as a
    // blank, so lines ending in CR LF read the same. On failure the words found so far stay in the
    // list, so callers must not use it then.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // '#' starts a comment only where a word would begin: in a#b it is part of the word, and
        // inside quotes it is plain text.
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            // A quote may open in the middle of a word and text may follow its end: product="My
            // Bridge" is the one word product=My Bridge, without the quotes.
            if (line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    // Inside quotes a backslash gives way to the character after it, whichever
                    // that is, so a quoted Windows path needs each backslash doubled. Outside
                    // quotes a backslash is an ordinary character.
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
                // Lines are split before words are, so a quoted text cannot run on into the next
                // line.
                if (!closed) {
                    error = "unterminated quoted text";
                    return false;
                }
            } else {
                word += line[i++];
            }
        }
        // A NUL byte would end the text wherever it is read as a C string: a
        // serial "ZQ01<NUL>X" would make a foreign device that reads as ZQ01.
        if (word.find('\0') != std::string::npos) {
            error = "a NUL byte inside " + Shown(word);
            return false;
        }
        // A bare "" gives an empty word and is not dropped. The directives that take a path
        // therefore test for an empty one themselves.
        words.push_back(word);
    }
    return true;
}

// A decimal number (leading zeros are decimal) or 0x and hex digits, at most `limit`.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
    return numbers::ParseNumber(text, true, 0, limit, value);
}

// Reads N, NK or NM, with the letter in either case: 4M becomes 4 * 1048576 = 4194304. Zero is not
// refused here; the flash-size row does that.
bool ParseSize(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t unit = 1;
    std::string digits = text;
    char last = text[text.size() - 1];
    if (last == 'K' || last == 'k') unit = 1024;
    if (last == 'M' || last == 'm') unit = 1024 * 1024;
    if (unit != 1) digits = text.substr(0, text.size() - 1);
    uint64_t count = 0;
    // The limit holds for the number before its unit. The product is therefore at most 2^24 * 2^20
    // = 2^44, which cannot overflow 64 bits; the caller checks the size itself.
    if (!ParseNumber(digits, 1ull << 24, count)) return false;
    value = count * unit;
    return true;
}

// Only the exact lower-case words count; any other text leaves the value as it was.
bool ParseYesNo(const std::string& text, bool& value) {
    if (text == "yes") value = true;
    else if (text == "no") value = false;
    else return false;
    return true;
}

// The length decides which form it is: four characters are always taken as they stand, so even
// 0x12 is four characters and not a number. The hexadecimal form must have all eight digits, ten
// characters with its prefix.
bool ParseIdentity(const std::string& text, uint8_t identity[4]) {
    if (text.size() == 4) {
        for (int i = 0; i < 4; ++i) identity[i] = static_cast<uint8_t>(text[i]);
        return true;
    }
    uint64_t value = 0;
    if (text.size() != 10 || text.compare(0, 2, "0x") != 0 || !ParseNumber(text, 0xFFFFFFFFull, value)) return false;
    // The most significant byte goes first, so 0x5A51424C gives 5A 51 42 4C, the same bytes as the
    // text ZQBL. The identity row's writer puts them back together in this order.
    for (int i = 0; i < 4; ++i) identity[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return true;
}

bool ParseVersion(const std::string& text, int& major, int& minor) {
    // Both parts become -1, and the app-version writer knows an erased application by a negative
    // major number.
    if (text == "erased") {
        major = minor = -1;
        return true;
    }
    // Splits at the first dot, so 1.3 gives 1 and 3, each at most 255. Both parts are read before
    // either output is set, so a refused text changes neither.
    size_t dot = text.find('.');
    uint64_t a = 0, b = 0;
    if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), 255, a) ||
        !ParseNumber(text.substr(dot + 1), 255, b))
        return false;
    major = static_cast<int>(a);
    minor = static_cast<int>(b);
    return true;
}

// For numbers that count from 1: the first call or packet is number 1, and 0 would name none. The
// value is set only on success; on failure the error names the field with the caller's word for
// it.
bool ParseCount(const std::string& text, uint32_t& value, const char* what, std::string& error) {
    uint64_t number = 0;
    if (!ParseNumber(text, 0xFFFFFFFFull, number) || number == 0) {
        error = std::string("bad ") + what + " " + Shown(text) + " (a number from 1)";
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// The reverse of the quoting SplitWords reads: escaping the quote and the backslash is enough for
// it to get the same text back, and the quotes protect blanks and '#'.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Pads with zeros to the given number of digits but does not cut a longer value: Hex(5, 2) is
// 0x05. The buffer has room for the prefix, all 16 digits of a 64-bit value and the final NUL.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}


// Writes the value even when it returns false, so the target is of no use after a failure.
// ParseDevice can accept that because a refused line ends the parse and its device is thrown away.
bool ReadU32(const std::string& text, uint64_t limit, uint32_t& value) {
    uint64_t number = 0;
    bool ok = ParseNumber(text, limit, number);
    value = static_cast<uint32_t>(number);
    return ok;
}

// ---------------------------------------------------------------- device keys

struct DeviceKey {
    // The key as it stands before the '='. ParseDevice finds the row by it, and WriteDevices
    // writes it back.
    const char* name;
    const char* value;       // its default, or the forms it takes
    const char* meaning;     // lines after the first begin with '\n'
    // Returns false to refuse the value and may have changed the device by then. The caller makes
    // the error message.
    bool (*read)(const std::string& value, DeviceSpec& device);
    // Must give text that read takes back to the same value, since WriteDevices puts it straight
    // after the '='. Free texts therefore go through Quoted.
    std::string (*write)(const DeviceSpec& device);
};

const DeviceKey DeviceKeys[] = {
    {"serial", "ZQ01",
     "application-mode serial; any other value makes a foreign\n"
     "device, which answers strings and handles but ignores packets",
     [](const std::string& v, DeviceSpec& d) { d.serial = v; return v.size() < 256; },
     [](const DeviceSpec& d) { return Quoted(d.serial); }},
    {"product", "\"ZQ Bridge\"", "product string",
     [](const std::string& v, DeviceSpec& d) { d.product = v; return v.size() < 256; },
     [](const DeviceSpec& d) { return Quoted(d.product); }},
    {"mode", "application|bootloader", "the mode it starts in",
     [](const std::string& v, DeviceSpec& d) {
         d.startInBootloader = v == "bootloader";
         return v == "application" || v == "bootloader";
     },
     [](const DeviceSpec& d) { return std::string(d.startInBootloader ? "bootloader" : "application"); }},
    {"latency-us", "1000", "every reply is due this long after its packet",
     [](const std::string& v, DeviceSpec& d) { return ReadU32(v, 0xFFFFFFFFull, d.latencyUs); },
     [](const DeviceSpec& d) { return std::to_string(d.latencyUs); }},
    {"flash-size", "4M", "SPI flash size: N, NK or NM bytes, at most 16M",
     [](const std::string& v, DeviceSpec& d) {
         uint64_t size = 0;
         // 16M is 16777216 = 1 << 24 and still passes; 17M and 0 are refused. The limit also makes
         // the cast to 32 bits below lossless for every accepted size.
         bool ok = ParseSize(v, size) && size > 0 && size <= (1u << 24);
         d.flashSize = static_cast<uint32_t>(size);
         return ok;
     },
     [](const DeviceSpec& d) { return std::to_string(d.flashSize); }},
    {"erase-ms", "8000", "chip erase time",
     [](const std::string& v, DeviceSpec& d) { return ReadU32(v, 0xFFFFFFFFull, d.eraseMs); },
     [](const DeviceSpec& d) { return std::to_string(d.eraseMs); }},
    {"stays-busy", "yes|no", "yes: a chip erase never ends",
     [](const std::string& v, DeviceSpec& d) { return ParseYesNo(v, d.flashStaysBusy); },
     [](const DeviceSpec& d) { return std::string(d.flashStaysBusy ? "yes" : "no"); }},
    {"identity", "ZQBL", "the bootloader's 4 identity bytes: 4 characters or 0x + 8 hex digits",
     [](const std::string& v, DeviceSpec& d) { return ParseIdentity(v, d.identity); },
     [](const DeviceSpec& d) {
         // The casts come before the shifts because a uint8_t would be promoted to a signed int,
         // where a top byte of 0x80 or more shifted by 24 would reach the sign bit.
         uint32_t identity = (uint32_t(d.identity[0]) << 24) | (uint32_t(d.identity[1]) << 16) |
                             (uint32_t(d.identity[2]) << 8) | d.identity[3];
         return Hex(identity, 8);
     }},
    {"device-code", "0x84", "bootloader device code",
     [](const std::string& v, DeviceSpec& d) {
         uint32_t code = 0;
         bool ok = ReadU32(v, 255, code);
         d.deviceCode = static_cast<uint8_t>(code);
         return ok;
     },
     [](const DeviceSpec& d) { return Hex(d.deviceCode, 2); }},
    {"app-version", "erased|M.m", "the old application in the microcontroller flash: none, or version M.m",
     [](const std::string& v, DeviceSpec& d) { return ParseVersion(v, d.appVersionMajor, d.appVersionMinor); },
     [](const DeviceSpec& d) {
         // Only the major number decides whether the application is erased. A negative minor
         // beside a real major, which the parser does not produce, is written as 0 so that the
         // line can be read again.
         if (d.appVersionMajor < 0) return std::string("erased");
         return std::to_string(d.appVersionMajor) + "." + std::to_string(d.appVersionMinor < 0 ? 0 : d.appVersionMinor);
     }},
    {"reenumerate-ms", "800|never", "time off the bus when the application starts the bootloader",
     [](const std::string& v, DeviceSpec& d) {
         // The word never is kept as the value NeverMs, which the writer compares with to write
         // the word again. Numbers stop at 0xFFFFFFFE here, one below the limit of the other
         // times.
         if (v != "never") return ReadU32(v, 0xFFFFFFFEull, d.reenumerateMs);
         d.reenumerateMs = NeverMs;
         return true;
     },
     [](const DeviceSpec& d) { return d.reenumerateMs == NeverMs ? std::string("never") : std::to_string(d.reenumerateMs); }},
    {"reset-ms", "500", "time off the bus after a bootloader reset",
     [](const std::string& v, DeviceSpec& d) { return ReadU32(v, 0xFFFFFFFFull, d.resetMs); },
     [](const DeviceSpec& d) { return std::to_string(d.resetMs); }},
    {"comeback-index", "0|last", "bus index the device takes when it comes back",
     [](const std::string& v, DeviceSpec& d) {
         uint32_t index = 0;
         // For last the number is not read at all and -1 is stored; the writer takes any negative
         // index as last.
         bool ok = v == "last" || ReadU32(v, 255, index);
         d.comebackIndex = v == "last" ? -1 : static_cast<int>(index);
         return ok;
     },
     [](const DeviceSpec& d) { return d.comebackIndex < 0 ? std::string("last") : std::to_string(d.comebackIndex); }},
};

// Starts at word 1, as word 0 is the directive. Keys that are not given keep what the caller's
// DeviceSpec holds, and a key given twice takes its last value.
bool ParseDevice(const Words& words, DeviceSpec& device, std::string& error) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first '=' divides the word, so product=a=b has the value a=b. The value may be
        // empty here; whether that will do is up to the row's read function.
        size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected KEY=VALUE, got " + Shown(word);
            return false;
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        // Stays null when no row has this name, which tells an unknown key from a known one with a
        // bad value.
        const DeviceKey* row = 0;
        for (const DeviceKey& k : DeviceKeys)
            if (key == k.name) row = &k;
        if (!row) {
            error = "unknown device key " + Shown(key);
            return false;
        }
        if (!row->read(value, device)) {
            error = "bad value for " + key + ": " + Shown(value);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- directives

typedef bool (*ParseLine)(const Words& words, Scenario& s, std::vector<uint32_t>& deviceRefs, std::string& error);
// Writes whole lines, each with its newline, for everything of its directive in the scenario, or
// nothing when there is none.
typedef void (*WriteLines)(const Scenario& s, std::ostringstream& out);

struct Directive {
    // Several rows may share a name, one for each form to describe. ParseDirective stops at the
    // first, so that row's parser must read every form of the directive.
    const char* name;
    const char* form;        // how its line reads
    const char* meaning;     // lines after the first begin with '\n'
    // Gets the line's words with the directive itself as word 0, and sets the error when it
    // returns false. Device numbers the line mentions go into deviceRefs for ParseScenario to
    // check once all lines are read.
    ParseLine parse;
    // A second row with a writer for the same list would write every line twice.
    WriteLines write;        // null: written by another row (plug lines by the unplug row)
};

// Digits, or 0x and hex digits: a number, whatever its size.
bool NumberForm(const std::string& text) {
    // Only a lower-case x counts, and at least one digit must follow: a bare 0x is taken as
    // decimal and fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x';
    if (text.empty()) return false;
    for (size_t at = hex ? 2 : 0; at < text.size(); ++at) {
        const char c = text[at];
        const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return false;
    }
    return true;
}

bool OneNumber(const Words& words, uint32_t& field, std::string& error) {
    uint64_t number = 0;
    // Tells a number that is too large from a text that is none, for a clearer message: 4294967296
    // has the form of a number but does not parse, so it is out of range; 12ab falls through to
    // the message below.
    if (words.size() == 2 && NumberForm(words[1]) && !ParseNumber(words[1], 0xFFFFFFFFull, number)) {
        error = words[0] + " " + Shown(words[1]) + " is out of range: at most 4294967295 (0xFFFFFFFF)";
        return false;
    }
    if (words.size() != 2 || !ParseNumber(words[1], 0xFFFFFFFFull, number)) {
        error = words[0] + " takes one number";
        return false;
    }
    field = static_cast<uint32_t>(number);
    return true;
}

// A path with a blank must be quoted, or it arrives as two words and is refused. The field is set
// only on success, and a repeated directive overwrites the earlier path.
bool OnePath(const Words& words, std::string& field, std::string& error) {
    if (words.size() != 2 || words[1].empty()) {
        error = words[0] + " takes one path";
        return false;
    }
    if (words[1].size() > MostPathLength) {
        error = words[0] + " takes a path of at most " + std::to_string(MostPathLength) + " characters, not " +
                Shown(words[1]);
        return false;
    }
    field = words[1];
    return true;
}

void WritePath(const char* name, const std::string& path, std::ostringstream& out) {
    // An empty path means the directive was not given. Writing it would make a line that OnePath
    // refuses.
    if (!path.empty()) out << name << " " << Quoted(path) << "\n";
}

bool ParseReplay(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    const size_t n = words.size();
    uint64_t number = 0;
    if ((n != 2 && n != 3) || words[1].empty()) {
        error = "expected: replay PATH [slack-ms=N]";
        return false;
    }
    if (words[1].size() > MostPathLength) {
        error = "replay takes a path of at most " + std::to_string(MostPathLength) + " characters, not " +
                Shown(words[1]);
        return false;
    }
    // Without the option the scenario keeps the slack it already has, which is its default unless
    // an earlier replay line set another.
    if (n == 3) {
        // The prefix is 9 characters long, and substr(9) is reached only after it matched, so it
        // cannot start past the end of the word. The upper limit is one hour in milliseconds.
        if (words[2].compare(0, 9, "slack-ms=") != 0 || !ParseNumber(words[2].substr(9), 3600000, number)) {
            error = "bad slack: " + Shown(words[2]) + " (slack-ms=N, N at most 3600000)";
            return false;
        }
        s.replaySlackMs = static_cast<uint32_t>(number);
    }
    s.replayPath = words[1];
    return true;
}

void WriteReplay(const Scenario& s, std::ostringstream& out) {
    if (!s.replayPath.empty()) out << "replay " << Quoted(s.replayPath) << " slack-ms=" << s.replaySlackMs << "\n";
}

bool ParseDeviceLine(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    // Starts from the defaults of DeviceSpec, so a line with the word device alone is complete.
    DeviceSpec device;
    if (!ParseDevice(words, device, error)) return false;
    if (s.devices.size() >= MostDevices) {
        error = "a scenario holds at most " + std::to_string(MostDevices) + " devices";
        return false;
    }
    // Added up in 64 bits so that the sum cannot wrap before it is compared. The new device counts
    // along with those already accepted, and a total of exactly MostFlashBytes passes.
    uint64_t flashBytes = device.flashSize;
    for (const DeviceSpec& other : s.devices) flashBytes += other.flashSize;
    if (flashBytes > MostFlashBytes) {
        error = "the devices' flashes would hold " + std::to_string(flashBytes) + " bytes together, more than " +
                std::to_string(MostFlashBytes) + " (" + std::to_string(MostFlashBytes >> 20) + "M)";
        return false;
    }
    // The position in this list is the number by which unplug and plug lines name the device.
    s.devices.push_back(device);
    return true;
}

void WriteDevices(const Scenario& s, std::ostringstream& out) {
    for (const DeviceSpec& d : s.devices) {
        out << "device";
        // Writes every key, also those at their default, so the line does not depend on what the
        // defaults are when it is read again.
        for (const DeviceKey& key : DeviceKeys) out << " " << key.name << "=" << key.write(d);
        out << "\n";
    }
}

bool ParseFail(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    const size_t n = words.size();
    // The operation and call number are placeholders until the words are read. The 1 for times
    // stays when the line has no "times N".
    CallFault fault = {OpCount, 0, 1};
    if ((n != 3 && n != 5) || !OperationFromName(words[1], fault.op)) {
        error = "expected: fail count|string|open|close|read|write|flush|queue K [times N]";
        return false;
    }
    if (!ParseCount(words[2], fault.nth, "call number", error)) return false;
    // Two failures meet here: ParseCount has already set its own error for a bad number, while a
    // wrong word in place of times leaves it empty. This relies on the error being empty on entry,
    // which ParseScenario ensures with a fresh string for each line.
    if (n == 5 && (words[3] != "times" || !ParseCount(words[4], fault.times, "times", error))) {
        if (error.empty()) error = "expected \"times N\" after the call number";
        return false;
    }
    s.callFaults.push_back(fault);
    return true;
}

void WriteFails(const Scenario& s, std::ostringstream& out) {
    // A count of 0, which a scenario built in code may hold, is written as 1 because the parser
    // refuses 0.
    for (const CallFault& f : s.callFaults)
        out << "fail " << OperationName(f.op) << " " << f.nth << " times " << (f.times ? f.times : 1) << "\n";
}

bool ParseReply(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    const size_t n = words.size();
    // Placeholder values: the kind, number and fault are replaced before the fault is stored. The
    // delay stays 0 for every fault but late.
    ReplyFault fault = {PacketGetInfo, 0, ReplyWrong, 0};
    if (n < 4 || !PacketKindFromName(words[1], fault.kind)) {
        error = "expected: reply KIND K wrong|none|nocrc|late MS";
        return false;
    }
    if (!ParseCount(words[2], fault.nth, "packet number", error)) return false;
    const std::string& what = words[3];
    uint64_t number = 0;
    // Each word is tested together with the number of words it needs, so "wrong 5" and a late
    // without its time both end in the error below. In "reply read-status 2 late 50" the 50 is
    // word 4 of 5.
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
    // Checked once the line is read, as it depends on both the kind and the fault.
    if (fault.fault == ReplyNoCrc && fault.kind != PacketWriteHalf) {
        error = "nocrc applies to write-half only";
        return false;
    }
    s.replyFaults.push_back(fault);
    return true;
}

void WriteReplies(const Scenario& s, std::ostringstream& out) {
    for (const ReplyFault& f : s.replyFaults) {
        out << "reply " << PacketKindName(f.kind) << " " << f.nth << " " << ReplyFaultName(f.fault);
        // The delay is written for late alone; after the other faults one word more would make the
        // line unreadable.
        if (f.fault == ReplyLate) out << " " << f.delayMs;
        out << "\n";
    }
}

bool ParseInbound(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    InboundFault fault = {PacketGetInfo, 0, 0, InboundXor, 0};
    uint64_t number = 0;
    if (words.size() != 6 || !PacketKindFromName(words[1], fault.kind)) {
        error = "expected: inbound KIND K BYTE xor|set MASK";
        return false;
    }
    if (!ParseCount(words[2], fault.nth, "packet number", error)) return false;
    // Offsets count from 0, so 257 is the 258th byte. The length of the packet is not known here
    // and a larger offset than it has is not an error.
    if (!ParseNumber(words[3], 257, number)) {
        error = "bad byte offset " + Shown(words[3]) + " (0 to 257)";
        return false;
    }
    fault.byte = static_cast<uint32_t>(number);
    if (words[4] == "xor") fault.change = InboundXor;
    else if (words[4] == "set") fault.change = InboundSet;
    else {
        error = "bad change " + Shown(words[4]) + " (xor or set)";
        return false;
    }
    // A mask of 0 would change no bit with either xor or set, so such a fault could never do
    // anything.
    if (!ParseNumber(words[5], 255, number) || number == 0) {
        error = "bad mask " + Shown(words[5]) + " (1 to 255)";
        return false;
    }
    fault.mask = static_cast<uint8_t>(number);
    s.inboundFaults.push_back(fault);
    return true;
}

void WriteInbounds(const Scenario& s, std::ostringstream& out) {
    // The mask is written in hexadecimal and the offset in decimal; ParseNumber reads both.
    for (const InboundFault& f : s.inboundFaults)
        out << "inbound " << PacketKindName(f.kind) << " " << f.nth << " " << f.byte << " "
            << InboundChangeName(f.change) << " " << Hex(f.mask, 2) << "\n";
}

bool ParseZeroRead(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    ZeroReadFault fault = {0};
    if (words.size() != 2) {
        error = "zero-read takes one read number";
        return false;
    }
    if (!ParseCount(words[1], fault.nth, "read number", error)) return false;
    // Each line adds one fault, so several reads can be named in one scenario.
    s.zeroReads.push_back(fault);
    return true;
}

void WriteZeroReads(const Scenario& s, std::ostringstream& out) {
    for (const ZeroReadFault& f : s.zeroReads) out << "zero-read " << f.nth << "\n";
}

// "unplug" and "plug" lines: one list, in the order of their lines.
bool ParseUnplugOrPlug(const Words& words, Scenario& s, std::vector<uint32_t>& deviceRefs, std::string& error) {
    // Serves both directives, and the word itself decides which: only unplug has the at-packet
    // form, and plugBack is set for plug.
    const std::string& name = words[0];
    const size_t n = words.size();
    uint64_t number = 0;
    UnplugEvent event = {0, false, 0, PacketGetInfo, 0, name == "plug"};
    // The number is only read here. Whether such a device exists cannot be told yet, because its
    // device line may come further down.
    if (n < 4 || !ParseNumber(words[1], 255, number)) {
        error = name + " needs a device number and a time or packet";
        return false;
    }
    event.device = static_cast<uint32_t>(number);
    // The limit keeps the time small enough to be turned into microseconds, times 1000, within 64
    // bits.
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
    // Added only for an accepted line; ParseScenario notes the line number for each new entry, so
    // that a missing device can be reported where it was named.
    deviceRefs.push_back(event.device);
    return true;
}

void WriteUnplugsAndPlugs(const Scenario& s, std::ostringstream& out) {
    // Unplug and plug lines are written from the one list in its own order, mixed as they came.
    // This is why the plug row has no writer.
    for (const UnplugEvent& e : s.unplugs) {
        out << (e.plugBack ? "plug " : "unplug ") << e.device;
        if (e.atPacket) out << " at-packet " << PacketKindName(e.kind) << " " << e.nth << "\n";
        else out << " at-ms " << e.atMs << "\n";
    }
}

bool ParsePowerCut(const Words& words, Scenario& s, std::vector<uint32_t>&, std::string& error) {
    const size_t n = words.size();
    uint64_t number = 0;
    // An at-ms cut keeps afterUs at 0, and a line without off-ms keeps DefaultPowerOffMs.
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
    // The options come in pairs from word 3 or 4 on, in any order. In "power-cut at-packet
    // page-program 3 after-us 200 off-ms 500" they start at words 4 and 6 of 8.
    for (; at < n; at += 2) {
        // False also for a last word without a value, so words[at + 1] is not read past the end.
        // The after-us option needs a packet to count from and is refused with at-ms.
        bool known = at + 1 < n && ParseNumber(words[at + 1], 0xFFFFFFFFull, number);
        if (known && words[at] == "after-us" && cut.atPacket) cut.afterUs = static_cast<uint32_t>(number);
        else if (known && words[at] == "off-ms") cut.offMs = static_cast<uint32_t>(number);
        else {
            error = "bad power-cut option " + Shown(words[at]) + " (after-us U at a packet, off-ms D)";
            return false;
        }
    }
    s.powerCuts.push_back(cut);
    return true;
}

void WritePowerCuts(const Scenario& s, std::ostringstream& out) {
    for (const PowerCut& c : s.powerCuts) {
        out << "power-cut";
        // Only the at-packet form gets after-us, as the parser would refuse it after at-ms.
        if (c.atPacket) out << " at-packet " << PacketKindName(c.kind) << " " << c.nth << " after-us " << c.afterUs;
        else out << " at-ms " << c.atMs;
        out << " off-ms " << c.offMs << "\n";
    }
}

const Directive Directives[] = {
    {"tick-start", "tick-start N", "tick counter at time 0 (e.g. 0xFFFFF000 wraps it mid-update)",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OneNumber(w, s.tickStart, e); },
     [](const Scenario& s, std::ostringstream& out) { out << "tick-start " << Hex(s.tickStart, 8) << "\n"; }},
    {"call-cost-us", "call-cost-us N", "virtual time each library call costs (native binding), default 2",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OneNumber(w, s.callCostUs, e); },
     [](const Scenario& s, std::ostringstream& out) { out << "call-cost-us " << s.callCostUs << "\n"; }},
    {"log", "log PATH", "stand-in DLL: the device log goes there, line by line",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OnePath(w, s.logPath, e); },
     [](const Scenario& s, std::ostringstream& out) { WritePath("log", s.logPath, out); }},
    {"flash-out", "flash-out PATH", "stand-in DLL: the FPGA flash of device 0 is saved there",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OnePath(w, s.flashOutPath, e); },
     [](const Scenario& s, std::ostringstream& out) { WritePath("flash-out", s.flashOutPath, out); }},
    {"mcu-flash-out", "mcu-flash-out PATH", "stand-in DLL: the microcontroller flash of device 0 is saved there",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OnePath(w, s.mcuFlashOutPath, e); },
     [](const Scenario& s, std::ostringstream& out) { WritePath("mcu-flash-out", s.mcuFlashOutPath, out); }},
    {"record", "record PATH", "stand-in DLL: the record goes there, an entry a line (sim/README.md)",
     [](const Words& w, Scenario& s, std::vector<uint32_t>&, std::string& e) { return OnePath(w, s.recordPath, e); },
     [](const Scenario& s, std::ostringstream& out) { WritePath("record", s.recordPath, out); }},
    {"replay", "replay PATH [slack-ms=20]",
     "answer every call from a recording of the recording SiUSBXp.dll\n"
     "instead of from devices (sim/Replay.cpp); the recorded gap before a\n"
     "call may be longer than the program's own time by up to the larger\n"
     "of 10 % and 100 ms, plus slack-ms, and shorter by slack-ms. Takes the\n"
     "place of device and fault lines.",
     ParseReplay, WriteReplay},
    {"device", "device KEY=VALUE ...",
     "one attached device; devices are numbered 0, 1, ... in the order\n"
     "of their lines, and start on the bus in that order (keys below)",
     ParseDeviceLine, WriteDevices},
    {"fail", "fail OP K [times N]",
     "the K-th call of OP fails with the injected-failure status, and\n"
     "the N-1 calls of OP after it too (default N = 1)",
     ParseFail, WriteFails},
    {"reply", "reply KIND K FAULT",
     "the K-th packet of KIND gets a faulty reply. FAULT: wrong (every\n"
     "reply byte XOR 5A), none, late MS (due MS later), nocrc\n"
     "(write-half: its two CRC bytes never come)",
     ParseReply, WriteReplies},
    {"inbound", "inbound KIND K BYTE CHANGE MASK",
     "byte BYTE (from 0) of the K-th packet of KIND arrives changed,\n"
     "before the device acts on it. CHANGE: xor (the bits of MASK\n"
     "flip) or set (they are set, which a flash program leaves as it\n"
     "was, so a resend mends it). The device acts on what arrived,\n"
     "which may be another packet or none it understands; the packet\n"
     "counts as sent. No change (a short packet, bits already set):\n"
     "the fault does not fire",
     ParseInbound, WriteInbounds},
    {"zero-read", "zero-read K", "the K-th ReadDevice succeeds with 0 bytes read and consumes nothing",
     ParseZeroRead, WriteZeroReads},
    {"unplug", "unplug D at-ms T", "device D leaves the bus at T ms", ParseUnplugOrPlug, WriteUnplugsAndPlugs},
    {"unplug", "unplug D at-packet KIND K",
     "device D leaves the bus when the K-th packet of KIND arrives;\n"
     "a packet to D is then lost",
     ParseUnplugOrPlug, 0},
    {"plug", "plug D at-ms T",
     "device D comes back at T ms, powered up in the mode of its\n"
     "device line, with its flash contents kept",
     ParseUnplugOrPlug, 0},
    {"power-cut", "power-cut at-ms T [off-ms D]",
     "every device loses its power at T ms and comes back D ms later\n"
     "(default 1000); what that does to the flashes and the modes:\n"
     "sim/Power.cpp",
     ParsePowerCut, WritePowerCuts},
    {"power-cut", "power-cut at-packet KIND K [after-us U] [off-ms D]",
     "the cut comes U us after the K-th packet of KIND arrived (so it\n"
     "can fall inside the work the packet starts); U = 0 (default): at\n"
     "its arrival, and the packet is lost",
     ParsePowerCut, 0},
};

// Needs at least one word; ParseScenario passes over blank and comment lines before calling it.
bool ParseDirective(const Words& words, Scenario& s, std::vector<uint32_t>& deviceRefs, std::string& error) {
    for (const Directive& directive : Directives)
        if (words[0] == directive.name) return directive.parse(words, s, deviceRefs, error);
    error = "unknown directive " + Shown(words[0]);
    return false;
}

// One row of the description: its form, then its meaning in a column of its own.
void DescribeRow(std::string& out, const std::string& indent, const std::string& form, const char* meaning) {
    std::string line = indent + form;
    const size_t column = 30;
    // Also keeps the subtraction below from wrapping: both sides are unsigned, and a form longer
    // than the column would ask for a huge run of blanks. "log PATH" has 8 characters and gets 22
    // blanks.
    if (line.size() >= column) {   // a long form stands on a line of its own
        out += line + "\n";
        line.clear();
    }
    line += std::string(column - line.size(), ' ');
    for (const char* at = meaning; *at; ++at) {
        // Ends the line so far and starts the next one at the same column, which keeps the meaning
        // aligned below its first line.
        if (*at == '\n') {
            out += line + "\n";
            line = std::string(column, ' ');
        } else {
            line += *at;
        }
    }
    // The last line has no newline of its own in the text, so it is added here.
    out += line + "\n";
}

}  // namespace

// ---------------------------------------------------------------- names

const char* PacketKindName(PacketKind kind) { return kind < PacketKindCount ? PacketKindNames[kind] : "?"; }
// The question mark is for values outside the enum. No parser knows it as a name, so it is fit for
// messages but not for reading back.
const char* OperationName(Operation op) { return op < OperationCount ? OperationNames[op] : "?"; }

const char* ReplyFaultName(ReplyFaultKind kind) {
    // The value is the index into the table, so ReplyWrong must be 0 and the names must follow the
    // enum without a gap.
    return kind >= ReplyWrong && kind <= ReplyNoCrc ? ReplyFaultNames[kind] : "?";
}

const char* InboundChangeName(InboundChange change) {
    return change >= InboundXor && change <= InboundSet ? InboundChangeNames[change] : "?";
}

// The match is exact, case included. Without a match the kind keeps its value, so callers must go
// by the result.
bool PacketKindFromName(const std::string& name, PacketKind& kind) {
    for (int i = 0; i < PacketKindCount; ++i)
        if (name == PacketKindNames[i]) {
            kind = static_cast<PacketKind>(i);
            return true;
        }
    return false;
}

bool OperationFromName(const std::string& name, Operation& op) {
    for (int i = 0; i < OperationCount; ++i)
        if (name == OperationNames[i]) {
            op = static_cast<Operation>(i);
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- the format

namespace {

// Where the scenario keeps the line of an output path's directive; null for
// every other directive.
uint32_t* PathLine(Scenario& s, const std::string& name) {
    // The names must be those of the path rows in Directives. A repeated directive overwrites its
    // line number just as it does its path, so the two belong together.
    if (name == "log") return &s.logLine;
    if (name == "flash-out") return &s.flashOutLine;
    if (name == "mcu-flash-out") return &s.mcuFlashOutLine;
    if (name == "record") return &s.recordLine;
    return 0;
}

}  // namespace

// Reads the log lines alone and passes over errors, so it finds the path even in a text that
// ParseScenario refuses for another line. Returns an empty string when there is none.
std::string ScenarioLogPath(const std::string& text) {
    std::string path;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 4, "log ") != 0) continue;
        std::vector<std::string> words;
        std::string ignored, found;
        // A log line that does not parse is skipped and leaves the path found before it; of
        // several good ones the last counts, as in ParseScenario.
        if (SplitWords(line, words, ignored) && !words.empty() && words[0] == "log" && OnePath(words, found, ignored))
            path = found;
    }
    return path;
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    // Everything is gathered in a local scenario and copied out at the very end, so a refused text
    // leaves the caller's scenario untouched.
    Scenario scenario;
    // Only the text's own device lines count: an empty text is accepted and gives a world without
    // devices, unlike DefaultScenario.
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
        // The number of references before this line; those added beyond it belong to the line.
        // refLines thus stays in step with refs, entry for entry.
        size_t before = refs.size();
        // A line without words is blank or a comment and passes. The first error ends the parse
        // and gets its line number, counted from 1, put in front.
        if (!SplitWords(line, words, reason) || (!words.empty() && !ParseDirective(words, scenario, refs, reason))) {
            error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        for (size_t i = before; i < refs.size(); ++i) refLines.push_back(number);
        if (!words.empty() && words[0] == "replay") replayLine = number;
        if (!words.empty()) {
            uint32_t* pathLine = PathLine(scenario, words[0]);
            if (pathLine) *pathLine = static_cast<uint32_t>(number);
        }
    }
    // Checked after the last line, so it makes no difference whether the replay line stands above
    // or below the others.
    if (!scenario.replayPath.empty() && (!scenario.devices.empty() || !scenario.callFaults.empty() ||
                                         !scenario.replyFaults.empty() || !scenario.zeroReads.empty() ||
                                         !scenario.inboundFaults.empty() ||
                                         !scenario.unplugs.empty())) {
        error = "line " + std::to_string(replayLine) + ": a replay takes the place of device and fault lines";
        return false;
    }
    // Only now are all devices known, so an unplug line may stand above the device line it refers
    // to. With two devices, numbers 0 and 1 pass and 2 is reported at its own line.
    for (size_t i = 0; i < refs.size(); ++i) {
        if (refs[i] >= scenario.devices.size()) {
            error = "line " + std::to_string(refLines[i]) + ": no device " + std::to_string(refs[i]);
            return false;
        }
    }
    out = scenario;
    return true;
}

// Lines come out grouped by directive, not in the order of the text they were read from, and
// comments are lost. Devices keep their order among themselves, so the numbers in unplug and plug
// lines still fit.
std::string SerializeScenario(const Scenario& s) {
    std::ostringstream out;
    for (const Directive& directive : Directives)
        if (directive.write) directive.write(s, out);
    return out.str();
}

std::string ScenarioFormat() {
    std::string out =
        "One directive per line; '#' starts a comment; blank lines are skipped.\n"
        "Numbers are decimal (a leading 0 is still decimal) or 0x-hexadecimal.\n"
        "Texts may be written in double quotes (\\\" and \\\\ inside); an unquoted\n"
        "text ends at a blank. At most " + std::to_string(MostDevices) + " devices, whose flashes hold at most " +
        std::to_string(MostFlashBytes >> 20) + "M\ntogether; a path of at most " + std::to_string(MostPathLength) +
        " characters.\n\n";
    // Every row is described, also those without a writer, as each stands for a form of its own.
    for (const Directive& directive : Directives) DescribeRow(out, "", directive.form, directive.meaning);
    out += "\nDevice keys, each KEY=VALUE with its default or the forms it takes:\n";
    for (const DeviceKey& key : DeviceKeys) DescribeRow(out, "  ", std::string(key.name) + "=" + key.value, key.meaning);
    out += "\nOP:    " + NameList(OperationNames, OperationCount) + "\n";
    // PacketGetInfo serves as a count: the kinds before it belong to the application, those from
    // it on to the bootloader. By the name table that makes 7 and 7 of 14, and a new kind must be
    // put on its own side of get-info.
    out += "KIND:  " + NameList(PacketKindNames, PacketGetInfo) + " (application)\n       " +
           NameList(PacketKindNames + PacketGetInfo, PacketKindCount - PacketGetInfo) + " (bootloader)\n";
    out += "\nPacket and call counters run over the whole world from its start.\n";
    return out;
}

// One device with every value at its default, the same as a text holding the single line "device".
Scenario DefaultScenario() {
    Scenario scenario;
    scenario.devices.push_back(DeviceSpec());
    return scenario;
}

}  // namespace sim
