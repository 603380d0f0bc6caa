// The device log: one line per library call, packet, reply and device event,
// each with its simulated time, for people to read (the e2e runs and the demo
// leave it in a file; a failing campaign seed prints its tail). Tests read
// the record (Record.cpp) instead: these words may change.
//
// Queue polls are logged only when their answer changes (Library.cpp), so
// that a million polls for one reply take one line.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "SimState.h"

namespace sim {
namespace {

// The in-memory log stops growing here, with one line that says so.
const size_t LogLineLimit = 1000000;

std::vector<std::string> lines;
bool full = false;
bool logging = true;
bool keepInMemory = true;
void (*logSink)(const std::string&) = 0;

// Whether a line written now would go anywhere.
bool Writing() { return logging && (!full || logSink); }

// "  1234.567 ms  ": the time right-aligned in 10 characters, then two blanks.
size_t FormatTime(char* out, uint64_t atUs) {
    char digits[24];
    size_t n = 0;
    uint64_t ms = atUs / 1000u;
    uint32_t fraction = static_cast<uint32_t>(atUs % 1000u);
    digits[n++] = char('0' + fraction % 10);
    digits[n++] = char('0' + fraction / 10 % 10);
    digits[n++] = char('0' + fraction / 100);
    digits[n++] = '.';
    do {
        digits[n++] = char('0' + ms % 10);
        ms /= 10;
    } while (ms);
    size_t at = 0;
    for (size_t pad = n; pad < 10; ++pad) out[at++] = ' ';
    while (n) out[at++] = digits[--n];
    memcpy(out + at, " ms  ", 5);
    return at + 5;
}

void EmitLine(const char* line, size_t length) {
    std::string entry(line, length);
    if (logSink) logSink(entry);
    if (!keepInMemory || full) return;
    if (lines.size() + 1 >= LogLineLimit) {
        full = true;
        lines.push_back(entry.substr(0, 15) + "log full: later lines are not kept");
        return;
    }
    lines.push_back(std::move(entry));
}

void LogLine(uint64_t atUs, const char* format, va_list args) {
    char line[600];
    size_t at = FormatTime(line, atUs);
    int n = vsnprintf(line + at, sizeof line - at, format, args);
    if (n < 0) n = 0;
    size_t length = at + static_cast<size_t>(n);
    if (length > sizeof line - 1) length = sizeof line - 1;
    EmitLine(line, length);
}

}  // namespace

void ClearLog() {
    lines.clear();
    full = false;
}

bool LoggingOn() { return logging; }
bool KeepingInMemory() { return keepInMemory; }

void LogAt(uint64_t atUs, const char* format, ...) {
    if (!Writing()) return;
    va_list args;
    va_start(args, format);
    LogLine(atUs, format, args);
    va_end(args);
}

void LogNow(const char* format, ...) {
    if (!Writing()) return;
    va_list args;
    va_start(args, format);
    LogLine(NowUs(), format, args);
    va_end(args);
}

void FormatBytes(char* out, size_t capacity, const uint8_t* bytes, uint32_t count) {
    const uint32_t shown = count > 12 ? 8 : count;
    static const char digits[] = "0123456789ABCDEF";
    size_t at = 0;
    for (uint32_t i = 0; i < shown && at + 4 < capacity; ++i) {
        if (i) out[at++] = ' ';
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 15];
    }
    out[at] = 0;
    if (shown < count) snprintf(out + at, capacity - at, " ... (%u bytes)", count);
}

void LogPacket(const Device& device, uint32_t handle, const uint8_t* packet, uint32_t length, const char* kind,
               const char* note, const char* outcome) {
    if (!Writing()) return;
    char shown[64];
    FormatBytes(shown, sizeof shown, packet, length);
    LogNow("write h=%u dev%u [%s]%s%s%s%s -> %s", handle, device.id, shown, kind[0] ? " " : "", kind,
           note[0] ? ": " : "", note, outcome);
}

const std::vector<std::string>& Log() { return lines; }

std::string LogText() {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void SetLogSink(void (*sink)(const std::string& line), bool keep) {
    logSink = sink;
    keepInMemory = keep;
}

void SetLogging(bool on) { logging = on; }

}  // namespace sim
