// Checks an Intel HEX application firmware against the rules Zelvane's
// loader relies on, scrambles it with the inverse of the image substitution
// and writes it as a C++ source defining EmbeddedFirmware and its length,
// and EmbeddedFirmwareFacts, the version and device code of its signature page.
//
// usage: embed_firmware [--normalised OUT.hex] INPUT.hex OUTPUT.cpp
//
// First the text is normalised in what cannot change the flash: CR LF line
// ends become LF, lower-case hex digits upper case, and start-address records
// (types 03 and 05) and address-extension records that select the first
// 64 KiB (types 02 and 04 with the value 0) are left out. That is the text
// embedded, and the one checked; --normalised writes it out as well. A text
// already in that form is embedded byte for byte as it is.
//
// The text may hold at most 1 MiB: room for every byte of the load window in
// a record of its own (13 characters a byte), far more than a real image.
// Rules: records separated by exactly one line-end character (CR LF is
// refused); upper-case hex digits; record types 00 and 01 only; correct
// checksums; data only within 0x1200..0xFBFF; an end-of-file record last,
// nothing after it; the highest used page is a signature page of the device code table
// (device/DeviceCodes.h) and carries at byte 507 (device/McuFlashLayout.h) a device code of that table,
// whose own signature page is not below it. A breach
// exits with status 1 and a message naming the rule and the line.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "DeviceCodes.h"
#include "ImageDescrambler.h"
#include "McuFlashLayout.h"
#include "ToolCommon.h"

namespace {

const uint64_t LargestText = 1u << 20;

const char* const UsageText =
    "usage: embed_firmware [--normalised OUT.hex] INPUT.hex OUTPUT.cpp\n"
    "  INPUT.hex: Intel HEX text of at most 1048576 bytes, normalised (CR LF line ends, lower-case\n"
    "             digits, records of types 03 and 05, and 02 and 04 selecting the first 64 KiB),\n"
    "             then checked against the loader's rules\n"
    "  OUTPUT.cpp: another file, the C++ source of the scrambled text, written whole or not at all\n"
    "  --normalised OUT.hex: also write the normalised text, the one embedded\n";

std::string inputName;

// The supported signature pages ("29, 62, 124") or device codes ("0x81, ..."),
// as the device code table gives them.
std::string SupportedList(bool pages) {
    std::string list;
    const size_t count = sizeof DeviceCodes / sizeof DeviceCodes[0];
    for (size_t i = 0; i < count; ++i) {
        char item[8];
        if (pages) {
            // Codes that share a page name it once.
            if (i > 0 && DeviceCodes[i - 1].signaturePage == DeviceCodes[i].signaturePage) continue;
            snprintf(item, sizeof item, "%u", static_cast<unsigned>(DeviceCodes[i].signaturePage));
        } else {
            snprintf(item, sizeof item, "0x%02X", static_cast<unsigned>(DeviceCodes[i].deviceCode));
        }
        if (!list.empty()) list += ", ";
        list += item;
    }
    return list;
}

bool Breach(uint32_t line, const std::string& rule) {
    fprintf(stderr, "embed_firmware: %s:%u: %s\n", inputName.c_str(), line, rule.c_str());
    return false;
}

int Nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the pair at `at`; reports a breach for anything but upper-case hex.
bool Pair(const std::vector<uint8_t>& text, size_t at, uint32_t line, uint8_t& value) {
    for (size_t i = at; i < at + 2; ++i) {
        uint8_t c = text[i];
        if (c >= 'a' && c <= 'f') return Breach(line, "hex digits must be upper case");
        if (Nibble(c) < 0) {
            char rule[64];
            snprintf(rule, sizeof rule, "not a hex digit (byte 0x%02X)", c);
            return Breach(line, rule);
        }
    }
    value = static_cast<uint8_t>(Nibble(text[at]) << 4 | Nibble(text[at + 1]));
    return true;
}

// The text with what cannot change the flash put in the loader's form: each
// CR LF pair becomes LF, lower-case hex digits become upper case, and records
// of types 02 and 04 with the value 0 and of types 03 and 05 are left out
// (each checked first: whole, with its checksum). Anything else is copied as
// it is, for Check to judge. False, after a breach, for a dropped type that
// cannot be dropped: an extension that selects anything but the first 64 KiB.
bool Normalise(const std::vector<uint8_t>& text, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(text.size());
    size_t p = 0;
    uint32_t line = 1;
    while (p < text.size()) {
        // One record and the line end after it.
        size_t end = p;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        size_t next = end;
        if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        std::vector<uint8_t> record(text.begin() + p, text.begin() + end);
        for (uint8_t& c : record)
            if (c >= 'a' && c <= 'f') c = static_cast<uint8_t>(c - 'a' + 'A');
        uint8_t type = 0xFF;
        bool header = record.size() >= 11 && record[0] == ':' && Nibble(record[7]) >= 0 && Nibble(record[8]) >= 0;
        if (header) type = static_cast<uint8_t>(Nibble(record[7]) << 4 | Nibble(record[8]));
        if (header && type >= 0x02 && type <= 0x05) {
            // Whole and summing to 0, or left to Check to name what is wrong.
            std::vector<uint8_t> values;
            bool whole = (record.size() - 1) % 2 == 0;
            for (size_t i = 1; whole && i + 1 < record.size(); i += 2) {
                if (Nibble(record[i]) < 0 || Nibble(record[i + 1]) < 0) whole = false;
                else values.push_back(static_cast<uint8_t>(Nibble(record[i]) << 4 | Nibble(record[i + 1])));
            }
            uint8_t sum = 0;
            for (uint8_t v : values) sum = static_cast<uint8_t>(sum + v);
            if (whole && values.size() == 5u + values[0] && sum == 0) {
                bool zero = true;
                for (size_t i = 4; i + 1 < values.size(); ++i) zero = zero && values[i] == 0;
                if ((type == 0x02 || type == 0x04) && !zero) {
                    char rule[128];
                    snprintf(rule, sizeof rule,
                             "record type %02X selects addresses beyond the first 64 KiB, outside the load window",
                             type);
                    return Breach(line, rule);
                }
                p = next;
                ++line;
                continue;
            }
        }
        out.insert(out.end(), record.begin(), record.end());
        if (end < text.size()) {
            // CR LF becomes LF; a single CR or LF stays as it was.
            out.push_back(next - end == 2 ? '\n' : text[end]);
        }
        p = next;
        ++line;
    }
    return true;
}

struct Image {
    uint8_t bytes[FlashPageSize * FlashPageCount];
    bool used[FlashPageCount];
    uint32_t lastLine[FlashPageCount];  // line of the last record that loaded the page
};

// The signature page: the highest used page (Check has made sure it is one).
int HighestUsedPage(const Image& image) {
    for (int page = FlashPageCount - 1; page >= 0; --page)
        if (image.used[page]) return page;
    return -1;
}

bool Check(const std::vector<uint8_t>& text, Image& image) {
    memset(image.bytes, 0xFF, sizeof image.bytes);
    memset(image.used, 0, sizeof image.used);
    memset(image.lastLine, 0, sizeof image.lastLine);
    if (text.empty()) return Breach(1, "the text is empty");

    size_t n = text.size();
    size_t p = 0;
    uint32_t line = 1;
    bool ended = false;
    for (;;) {
        if (text[p] != ':') {
            if (text[p] == '\n' && p > 0 && text[p - 1] == '\r')
                return Breach(line - 1, "CR LF line end: records must be separated by exactly one character");
            if (text[p] == '\n' || text[p] == '\r')
                return Breach(line, "empty line: records must be separated by exactly one character");
            return Breach(line, "a record must start with ':'");
        }
        if (p + 11 > n) return Breach(line, "record runs past the end of the text");
        uint8_t count, high, low, type;
        if (!Pair(text, p + 1, line, count) || !Pair(text, p + 3, line, high) ||
            !Pair(text, p + 5, line, low) || !Pair(text, p + 7, line, type))
            return false;
        if (type != 0x00 && type != 0x01) {
            char rule[96];
            snprintf(rule, sizeof rule, "record type %02X: only types 00 (data) and 01 (end of file) are allowed",
                     type);
            return Breach(line, rule);
        }
        size_t q = p + 9 + 2u * count;
        if (q + 2 > n) return Breach(line, "record runs past the end of the text");
        uint8_t sum = static_cast<uint8_t>(count + high + low + type);
        uint32_t address = static_cast<uint32_t>(high) << 8 | low;
        for (uint32_t j = 0; j < count; ++j) {
            uint8_t value;
            if (!Pair(text, p + 9 + 2 * j, line, value)) return false;
            sum = static_cast<uint8_t>(sum + value);
            if (type != 0) continue;
            uint32_t at = address + j;
            if (at < LoadWindowFirst || at > LoadWindowLast) {
                char rule[96];
                snprintf(rule, sizeof rule, "data at 0x%04X lies outside the load window 0x%04X..0x%04X", at,
                         static_cast<unsigned>(LoadWindowFirst), static_cast<unsigned>(LoadWindowLast));
                return Breach(line, rule);
            }
            image.bytes[at] = value;
            image.used[at / FlashPageSize] = true;
            image.lastLine[at / FlashPageSize] = line;
        }
        uint8_t checksum;
        if (!Pair(text, q, line, checksum)) return false;
        if (static_cast<uint8_t>(sum + checksum) != 0) return Breach(line, "checksum mismatch");
        if (type == 1 && count != 0) return Breach(line, "an end-of-file record carries no data");

        p = q + 2;
        ended = type == 1;
        if (p == n) break;
        if (text[p] != '\n' && text[p] != '\r')
            return Breach(line, "a record must be followed by one line-end character");
        ++p;
        if (type == 1) {
            if (p != n) return Breach(line + 1, "text after the end-of-file record");
            break;
        }
        if (p == n) break;
        ++line;
    }
    // A text that stops after a data record may have been cut short.
    if (!ended) return Breach(line, "no end-of-file record: the text may be cut short");

    int highest = -1;
    for (int page = FlashPageCount - 1; page >= 0 && highest < 0; --page)
        if (image.used[page]) highest = page;
    if (highest < 0) return Breach(line, "no data records: the image has no signature page");
    uint32_t pageLine = image.lastLine[highest];
    if (!IsSignaturePage(static_cast<uint32_t>(highest))) {
        char rule[160];
        snprintf(rule, sizeof rule, "highest used page %d is not a signature page (%s)", highest,
                 SupportedList(true).c_str());
        return Breach(pageLine, rule);
    }
    uint8_t code = image.bytes[highest * FlashPageSize + ImageDeviceCodeOffset];
    int codePage = SignaturePageFor(code);
    if (codePage == 0) {
        char rule[160];
        snprintf(rule, sizeof rule, "device code 0x%02X at byte %u of signature page %d is not one of %s",
                 code, static_cast<unsigned>(ImageDeviceCodeOffset), highest, SupportedList(false).c_str());
        return Breach(pageLine, rule);
    }
    // Zelvane writes pages only up to the signature page of the device's own
    // code; pages of the image above it would silently stay unwritten.
    if (highest > codePage) {
        char rule[160];
        snprintf(rule, sizeof rule,
                 "used page %d lies above signature page %d of device code 0x%02X and would never be written",
                 highest, codePage, code);
        return Breach(pageLine, rule);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("embed_firmware");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {{"--normalised", true}}, 2, line);
    if (status >= 0) return status;
    inputName = line.operands[0];
    std::vector<uint8_t> text;
    std::string why;
    if (!tool::ReadInput(inputName, LargestText, text, why)) return tool::Fail("cannot read " + inputName + ": " + why);
    std::vector<uint8_t> given;
    given.swap(text);
    if (!Normalise(given, text)) return 1;
    static Image image;
    if (!Check(text, image)) return 1;
    if (const std::string* normalised = line.Value("--normalised")) {
        int written = tool::WriteOutputOf(*normalised, text.data(), text.size(), {inputName, line.operands[1]});
        if (written != 0) return written;
    }

    std::string source;
    source += "// Generated by embed_firmware; do not edit.\n";
    source += "#include \"EmbeddedFirmware.h\"\n\n";
    source += "extern const uint8_t EmbeddedFirmware[] = {\n";
    char item[8];
    for (size_t i = 0; i < text.size(); ++i) {
        snprintf(item, sizeof item, "0x%02X,", ImageScrambler(text[i]));
        source += item;
        source += (i % 16 == 15) ? '\n' : ' ';
    }
    source += "\n};\n\n";
    source += "extern const uint32_t EmbeddedFirmwareLength = " + std::to_string(text.size()) + "u;\n";
    const uint8_t* signature = image.bytes + HighestUsedPage(image) * FlashPageSize;
    char facts[64];
    if (signature[508] == 0xFF && signature[509] == 0xFF)
        snprintf(facts, sizeof facts, "version=none device-code=0x%02X", signature[507]);
    else
        snprintf(facts, sizeof facts, "version=%u.%u device-code=0x%02X", signature[508], signature[509], signature[507]);
    source += std::string("extern \"C\" const char EmbeddedFirmwareFacts[] = \"") + facts + "\";\n";

    return tool::WriteOutputOf(line.operands[1], source.data(), source.size(), {inputName});
}
