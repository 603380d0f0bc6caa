// Writing and reading the trace format described in TraceFormat.h. The
// writer runs inside every recorded call, so it formats by hand into the
// caller's buffer: no allocation, no locale, no printf.
#include "TraceFormat.h"

#include "NumberText.h"

#include <stdio.h>
#include <string.h>

namespace {

const char* const OperationNames[TraceOperationCount] = {
#define KIT_TRACE_NAME(ordinal, Name, Short, scenario, bytes, params, args, ...) #Name,
    KIT_BRIDGE_OPERATIONS(KIT_TRACE_NAME)
#undef KIT_TRACE_NAME
};

const uint32_t OperationNameLengths[TraceOperationCount] = {
#define KIT_TRACE_NAME_LENGTH(ordinal, Name, ...) sizeof #Name - 1,
    KIT_BRIDGE_OPERATIONS(KIT_TRACE_NAME_LENGTH)
#undef KIT_TRACE_NAME_LENGTH
};

// Each field as the writer and the reader use it: its word and the word's
// length, its form, and where the call keeps it.
struct FieldUse {
    const char* word;
    uint32_t length;
    TraceForm form;
    TraceFieldPlace place;
};

constexpr FieldUse Fields[TraceFieldEnd] = {
    {"", 0, TraceNumber, {nullptr, nullptr}},
#define KIT_TRACE_FIELD_USE(id, word, form) {word, sizeof word - 1, form, TraceFieldPlaceOf(id)},
    KIT_TRACE_FIELDS(KIT_TRACE_FIELD_USE)
#undef KIT_TRACE_FIELD_USE
};

const char HexDigits[] = "0123456789ABCDEF";

// ------------------------------------------------------------------ writer

struct Out {
    char* at;

    void Text(const char* text) {
        size_t n = strlen(text);
        memcpy(at, text, n);
        at += n;
    }
    void Text(const char* text, size_t n) {
        memcpy(at, text, n);
        at += n;
    }
    void Char(char c) { *at++ = c; }
    // " KEY=": a field's word between its blank and its equals sign.
    void Key(const FieldUse& field) {
        Char(' ');
        Text(field.word, field.length);
        Char('=');
    }
    void Number32(uint32_t value) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value);
        while (n) *at++ = digits[--n];
    }
    // 64-bit division is a library call on 32-bit targets: one for the high
    // digits, the last nine by 32-bit arithmetic.
    void Number(uint64_t value) {
        if (value <= 0xFFFFFFFFull) {
            Number32(static_cast<uint32_t>(value));
            return;
        }
        Number(value / 1000000000u);
        uint32_t low = static_cast<uint32_t>(value % 1000000000u);
        for (uint32_t unit = 100000000u; unit; unit /= 10) *at++ = char('0' + low / unit % 10);
    }
    void Field(const FieldUse& key, uint32_t value) {
        Key(key);
        Number(value);
    }
    void Result(const FieldUse& key, uint32_t value, TraceValueState state) {
        Key(key);
        if (state == TraceNull) Text("null");
        else Number(value);
    }
    void Hex(const FieldUse& key, TraceValueState state, const uint8_t* bytes, uint32_t count) {
        Key(key);
        if (state == TraceNull) {
            Text("null");
        } else if (state == TraceNone || count == 0) {
            Char('-');
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                *at++ = HexDigits[bytes[i] >> 4];
                *at++ = HexDigits[bytes[i] & 15];
            }
        }
    }
    void Quoted(const FieldUse& key, TraceValueState state, const uint8_t* bytes, uint32_t count) {
        Key(key);
        if (state == TraceNull) {
            Text("null");
            return;
        }
        if (state == TraceNone) {
            Char('-');
            return;
        }
        Char('"');
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t c = bytes[i];
            if (c == '"' || c == '\\') {
                Char('\\');
                Char(char(c));
            } else if (c >= 0x20 && c < 0x7F) {
                Char(char(c));
            } else {
                Text("\\x");
                Char(HexDigits[c >> 4]);
                Char(HexDigits[c & 15]);
            }
        }
        Char('"');
    }
};

// The fields of one side of a call line, as the operation's row lists them.
void WriteFields(Out& out, const TraceField* fields, const TraceCall& call, const uint8_t* bytes) {
    for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i) {
        const FieldUse& field = Fields[fields[i]];
        const TraceFieldPlace& place = field.place;
        switch (field.form) {
        case TraceNumber:
        case TraceAddress: out.Field(field, call.*place.value); break;
        case TraceResult: out.Result(field, call.*place.value, call.*place.state); break;
        case TraceHex: out.Hex(field, call.bytesState, bytes, call.byteCount); break;
        case TraceQuoted: out.Quoted(field, call.bytesState, bytes, call.byteCount); break;
        }
    }
}

void WriteArguments(Out& out, const TraceCall& call, const uint8_t* bytes) {
    out.Text("call ");
    out.Number(call.tick);
    out.Char(' ');
    out.Number(call.qpc);
    out.Char(' ');
    out.Number(call.thread);
    out.Char(' ');
    out.Text(OperationNames[call.op], OperationNameLengths[call.op]);
    WriteFields(out, BridgeOperationRows[call.op].arguments, call, bytes);
}

size_t WriteCallLine(char* buffer, const TraceCall& call, const uint8_t* bytes);

// The line of a run of two or more identical polls.
size_t WritePollsLine(char* buffer, const PollRun& run) {
    Out out{buffer};
    const TraceCall& poll = run.first;
    out.Text("polls ");
    out.Number(run.count);
    out.Char(' ');
    out.Number(poll.tick);
    out.Char(' ');
    out.Number(poll.qpc);
    out.Char(' ');
    out.Number(run.lastTick);
    out.Char(' ');
    out.Number(run.lastQpc);
    out.Char(' ');
    out.Number(poll.thread);
    out.Char(' ');
    out.Text(OperationNames[TraceQueryReceiveQueue], OperationNameLengths[TraceQueryReceiveQueue]);
    WriteFields(out, BridgeOperationRows[TraceQueryReceiveQueue].arguments, poll, 0);
    out.Text(" -> ");
    out.Number(poll.status);
    WriteFields(out, BridgeOperationRows[TraceQueryReceiveQueue].results, poll, 0);
    out.Char('\n');
    return static_cast<size_t>(out.at - buffer);
}

// ------------------------------------------------------------------ reader

struct Word {
    const char* at;
    size_t length;

    bool Is(const char* text) const { return length == strlen(text) && memcmp(at, text, length) == 0; }
};

// The words of one line, split at blanks; a quoted text is one word.
bool SplitLine(const char* at, size_t length, std::vector<Word>& words, std::string& error) {
    words.clear();
    size_t i = 0;
    while (i < length) {
        while (i < length && at[i] == ' ') ++i;
        if (i >= length) break;
        size_t start = i;
        bool quoted = false;
        while (i < length && (quoted || at[i] != ' ')) {
            if (at[i] == '"') quoted = !quoted;
            else if (quoted && at[i] == '\\') ++i;
            ++i;
        }
        if (quoted || i > length) {
            error = "unterminated quoted text";
            return false;
        }
        words.push_back(Word{at + start, i - start});
    }
    return true;
}

// Decimal digits only, at most 20 of them, up to `limit`.
bool ParseDecimal(const char* at, size_t length, uint64_t limit, uint64_t& value) {
    return length <= 20 && numbers::ParseNumber(at, length, false, 0, limit, value);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool HasForm(const TraceField* fields, TraceForm form) {
    for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i)
        if (TraceFieldRows[fields[i]].form == form) return true;
    return false;
}

struct LineReader {
    Trace& trace;
    TraceCall call;
    std::string error;
    // which keys the line gave
    std::vector<std::string> given;

    bool Fail(const std::string& reason) {
        error = reason;
        return false;
    }

    bool Number32(const Word& value, const std::string& key, uint32_t& out) {
        uint64_t number = 0;
        if (!ParseDecimal(value.at, value.length, 0xFFFFFFFFull, number))
            return Fail(key + " is not a number: \"" + std::string(value.at, value.length) + "\"");
        out = static_cast<uint32_t>(number);
        return true;
    }

    bool Result(const Word& value, const std::string& key, uint32_t& out, TraceValueState& state) {
        if (value.Is("null")) {
            state = TraceNull;
            return true;
        }
        state = TraceValue;
        return Number32(value, key, out);
    }

    bool Hex(const Word& value) {
        call.bytesAt = static_cast<uint32_t>(trace.bytes.size());
        if (value.Is("null")) {
            call.bytesState = TraceNull;
            return true;
        }
        if (value.Is("-")) {
            call.bytesState = TraceNone;
            return true;
        }
        if (value.length % 2 != 0 || value.length / 2 > MaxTraceBytes) return Fail("bytes are not hex digit pairs");
        for (size_t i = 0; i < value.length; i += 2) {
            int high = HexValue(value.at[i]), low = HexValue(value.at[i + 1]);
            if (high < 0 || low < 0) return Fail("bytes are not hex: \"" + std::string(value.at, value.length) + "\"");
            trace.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        call.bytesState = TraceValue;
        call.byteCount = static_cast<uint32_t>(value.length / 2);
        return true;
    }

    bool Text(const Word& value) {
        call.bytesAt = static_cast<uint32_t>(trace.bytes.size());
        if (value.Is("null") || value.Is("-")) {
            call.bytesState = value.Is("null") ? TraceNull : TraceNone;
            return true;
        }
        if (value.length < 2 || value.at[0] != '"' || value.at[value.length - 1] != '"')
            return Fail("text is not in double quotes");
        uint32_t count = 0;
        for (size_t i = 1; i + 1 < value.length; ++i) {
            char c = value.at[i];
            uint8_t byte = static_cast<uint8_t>(c);
            if (c == '\\') {
                if (i + 2 < value.length && (value.at[i + 1] == '"' || value.at[i + 1] == '\\')) {
                    byte = static_cast<uint8_t>(value.at[++i]);
                } else if (i + 4 < value.length && value.at[i + 1] == 'x' && HexValue(value.at[i + 2]) >= 0 &&
                           HexValue(value.at[i + 3]) >= 0) {
                    byte = static_cast<uint8_t>(HexValue(value.at[i + 2]) * 16 + HexValue(value.at[i + 3]));
                    i += 3;
                } else {
                    return Fail("bad escape in text");
                }
            } else if (byte < 0x20 || byte >= 0x7F) {
                return Fail("text holds a byte that should be escaped");
            }
            trace.bytes.push_back(byte);
            if (++count > 256) return Fail("text longer than 256 bytes");
        }
        call.bytesState = TraceValue;
        call.byteCount = count;
        return true;
    }

    // One KEY=VALUE word of the operation's arguments or results.
    bool Field(const Word& word, bool afterArrow) {
        const char* equals = static_cast<const char*>(memchr(word.at, '=', word.length));
        if (!equals || equals == word.at) return Fail("expected KEY=VALUE, got \"" + std::string(word.at, word.length) + "\"");
        std::string key(word.at, equals - word.at);
        Word value{equals + 1, word.length - (equals + 1 - word.at)};
        for (const std::string& seen : given)
            if (seen == key) return Fail(key + " given twice");
        given.push_back(key);
        const TraceOperation op = call.op;
        const TraceField* fields = afterArrow ? BridgeOperationRows[op].results : BridgeOperationRows[op].arguments;
        for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i) {
            const FieldUse& field = Fields[fields[i]];
            if (key != field.word) continue;
            const TraceFieldPlace& place = field.place;
            switch (field.form) {
            case TraceNumber:
            case TraceAddress: return Number32(value, key, call.*place.value);
            case TraceResult: return Result(value, key, call.*place.value, call.*place.state);
            case TraceHex: return Hex(value);
            case TraceQuoted: return Text(value);
            }
        }
        return Fail(std::string("no ") + key + " in a " + OperationNames[op] + " line" + (afterArrow ? " result" : ""));
    }

    // Every field of the operation's row must be given.
    bool HasAll(const TraceField* fields) {
        for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i) {
            const char* key = TraceFieldRows[fields[i]].word;
            bool found = false;
            for (const std::string& seen : given) found = found || seen == key;
            if (!found) return Fail(std::string(OperationNames[call.op]) + " line lacks " + key);
        }
        return true;
    }

    // A polls line: its count and times, then what a call line has from
    // its thread on, for one QueryReceiveQueue.
    bool Polls(const std::vector<Word>& words) {
        if (words.size() < 12) return Fail("polls line cut short");
        uint64_t number = 0;
        if (!ParseDecimal(words[1].at, words[1].length, 0xFFFFFFFFull, number) || number < 2)
            return Fail("polls count is not a number above 1");
        const uint32_t repeat = static_cast<uint32_t>(number);
        std::vector<Word> line;
        line.push_back(words[0]);
        line.insert(line.end(), words.begin() + 2, words.begin() + 4);
        line.insert(line.end(), words.begin() + 6, words.end());
        if (!ParseDecimal(words[4].at, words[4].length, 0xFFFFFFFFull, number)) return Fail("last tick is not a number");
        const uint32_t lastTick = static_cast<uint32_t>(number);
        uint64_t lastQpc = 0;
        if (!ParseDecimal(words[5].at, words[5].length, UINT64_MAX, lastQpc)) return Fail("last time is not a number");
        if (!words[6 + 1].Is(OperationNames[TraceQueryReceiveQueue])) return Fail("a polls line is of QueryReceiveQueue");
        if (!Call(line)) return false;
        TraceCall& run = trace.calls.back();
        if (lastQpc < run.qpc) return Fail("the last poll is before the first");
        run.repeat = repeat;
        run.lastTick = lastTick;
        run.lastQpc = lastQpc;
        return true;
    }

    bool Call(const std::vector<Word>& words) {
        call = TraceCall();
        given.clear();
        if (words.size() < 7) return Fail("call line cut short");
        uint64_t number = 0;
        if (!ParseDecimal(words[1].at, words[1].length, 0xFFFFFFFFull, number)) return Fail("tick is not a number");
        call.tick = static_cast<uint32_t>(number);
        if (!ParseDecimal(words[2].at, words[2].length, UINT64_MAX, call.qpc)) return Fail("time is not a number");
        if (!ParseDecimal(words[3].at, words[3].length, 0xFFFFFFFFull, number)) return Fail("thread is not a number");
        call.thread = static_cast<uint32_t>(number);
        bool known = false;
        for (int op = 0; op < TraceOperationCount && !known; ++op)
            if (words[4].Is(OperationNames[op])) call.op = static_cast<TraceOperation>(op), known = true;
        if (!known) return Fail("unknown operation \"" + std::string(words[4].at, words[4].length) + "\"");
        call.lastTick = call.tick;
        call.lastQpc = call.qpc;
        size_t arrow = 5;
        while (arrow < words.size() && !words[arrow].Is("->")) ++arrow;
        if (arrow + 1 >= words.size()) return Fail("call line lacks \"-> STATUS\"");
        for (size_t i = 5; i < arrow; ++i)
            if (!Field(words[i], false)) return false;
        if (!Number32(words[arrow + 1], "status", call.status)) return false;
        for (size_t i = arrow + 2; i < words.size(); ++i)
            if (!Field(words[i], true)) return false;
        if (!HasAll(BridgeOperationRows[call.op].arguments) || !HasAll(BridgeOperationRows[call.op].results))
            return false;
        const BridgeOperationRow& row = BridgeOperationRows[call.op];
        if (HasForm(row.arguments, TraceHex) && call.bytesState == TraceValue && call.byteCount > call.count)
            return Fail("more bytes than count");
        if (HasForm(row.results, TraceHex)) {
            // A successful read delivers the first `read` bytes, never more than asked.
            uint32_t expected = 0;
            if (call.status == 0 && call.resultState == TraceValue) {
                expected = call.result < call.count ? call.result : call.count;
                if (expected > MaxTraceBytes) expected = MaxTraceBytes;
            }
            uint32_t given = call.bytesState == TraceValue ? call.byteCount : 0;
            if (given != expected || (call.status != 0 && call.bytesState == TraceValue))
                return Fail("bytes delivered do not match read and count");
        }
        trace.calls.push_back(call);
        return true;
    }
};

bool IsSha256(const Word& word) {
    if (word.length != 64) return false;
    for (size_t i = 0; i < word.length; ++i) {
        char c = word.at[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The value of KEY=VALUE in `word`, or false.
bool ValueOf(const Word& word, const char* key, Word& value) {
    size_t n = strlen(key);
    if (word.length <= n + 1 || memcmp(word.at, key, n) != 0 || word.at[n] != '=') return false;
    value = Word{word.at + n + 1, word.length - n - 1};
    return true;
}

// The notes that say what the session ran with and how it ended, read
// strictly: a trace whose facts cannot be trusted is refused, as a replay
// against the wrong image or firmware would be. Other notes are the
// person's to read. Only the end is noted after the first call.
bool ReadFactNote(const std::vector<Word>& words, bool afterCalls, TraceFacts& facts, std::string& reason) {
    const Word& key = words.size() > 1 ? words[1] : words[0];
    const bool end = key.Is("ended");
    if (afterCalls && !end) {
        reason = "a note after the first call (only the program's end is noted there)";
        return false;
    }
    Word value{0, 0};
    uint64_t number = 0;
    if (key.Is("program") && words.size() >= 3) {
        facts.program = std::string(words[2].at, words.back().at + words.back().length - words[2].at);
    } else if (key.Is("program-sha256")) {
        if (words.size() != 3 || !IsSha256(words[2])) {
            reason = "program-sha256 is not 64 lower-case hex digits";
            return false;
        }
        facts.programSha256 = std::string(words[2].at, words[2].length);
    } else if (key.Is("image")) {
        facts.imageNoted = true;
        if (words.size() == 5 && ValueOf(words[3], "bytes", value) &&
            ParseDecimal(value.at, value.length, UINT64_MAX, number) && ValueOf(words[4], "sha256", value) &&
            IsSha256(value)) {
            facts.imageRead = true;
            facts.imageBytes = number;
            facts.imageSha256 = std::string(value.at, value.length);
        } else if (!(words.size() >= 4 && words[3].Is("unreadable"))) {
            reason = "image note is not \"image NAME bytes=N sha256=HEX\" nor \"image NAME unreadable ...\"";
            return false;
        }
    } else if (key.Is("firmware")) {
        Word code{0, 0};
        bool ok = words.size() == 4 && ValueOf(words[2], "version", value) && ValueOf(words[3], "device-code", code) &&
                  code.length == 4 && code.at[0] == '0' && code.at[1] == 'x' && HexValue(code.at[2]) >= 0 &&
                  HexValue(code.at[3]) >= 0;
        std::string version = ok ? std::string(value.at, value.length) : std::string();
        if (ok && version != "none") {
            size_t dot = version.find('.');
            uint64_t part = 0;
            ok = dot != std::string::npos && ParseDecimal(version.data(), dot, 255, part) &&
                 ParseDecimal(version.data() + dot + 1, version.size() - dot - 1, 255, part);
        }
        if (!ok) {
            reason = "firmware note is not \"firmware version=M.m device-code=0xCC\"";
            return false;
        }
        facts.firmwareNoted = true;
        facts.firmwareVersion = version;
        facts.firmwareDeviceCode = static_cast<uint32_t>(HexValue(code.at[2]) * 16 + HexValue(code.at[3]));
    } else if (end) {
        if (words.size() != 3 || !ValueOf(words[2], "open-handles", value) ||
            !ParseDecimal(value.at, value.length, 0xFFFFFFFFull, number)) {
            reason = "end note is not \"ended open-handles=N\"";
            return false;
        }
        facts.ended = true;
        facts.openHandlesAtEnd = static_cast<uint32_t>(number);
    }
    return true;
}

}  // namespace

const char* TraceOperationName(TraceOperation op) { return op < TraceOperationCount ? OperationNames[op] : "?"; }

std::string FirmwareNoteText(const TraceFacts& facts) {
    char code[8];
    snprintf(code, sizeof code, "0x%02X", facts.firmwareDeviceCode & 0xFFu);
    return "version=" + facts.firmwareVersion + " device-code=" + code;
}

size_t FormatCallArguments(char* buffer, const TraceCall& call, const uint8_t* bytes) {
    Out out{buffer};
    WriteArguments(out, call, bytes);
    return static_cast<size_t>(out.at - buffer);
}

size_t FormatCallLine(char* buffer, const TraceCall& call, const uint8_t* bytes) {
    return WriteCallLine(buffer, call, bytes);
}

size_t FormatReadLine(char* out, const TraceCall& call, const uint8_t* bytes) {
    if (call.repeat < 2) return WriteCallLine(out, call, bytes);
    PollRun run;
    run.count = call.repeat;
    run.first = call;
    run.lastTick = call.lastTick;
    run.lastQpc = call.lastQpc;
    return WritePollsLine(out, run);
}

bool SamePoll(const TraceCall& a, const TraceCall& b) {
    return a.op == TraceQueryReceiveQueue && b.op == TraceQueryReceiveQueue && a.handle == b.handle &&
           a.thread == b.thread && a.status == b.status && a.resultState == b.resultState && a.result == b.result &&
           a.queueStatusState == b.queueStatusState && a.queueStatus == b.queueStatus;
}

size_t FlushPollRun(PollRun& run, char* out) {
    size_t n = 0;
    if (run.count == 1) n = WriteCallLine(out, run.first, 0);
    else if (run.count > 1) n = WritePollsLine(out, run);
    run.count = 0;
    return n;
}

size_t FoldCall(PollRun& run, const TraceCall& call, const uint8_t* bytes, char* out, size_t& runLength) {
    runLength = 0;
    if (call.op == TraceQueryReceiveQueue) {
        // A counter that went back (another processor's, on an old machine)
        // starts a new run: a run's last poll is never before its first.
        if (run.count && SamePoll(run.first, call) && call.qpc >= run.lastQpc) {
            ++run.count;
            run.lastTick = call.tick;
            run.lastQpc = call.qpc;
            if (call.tick - run.first.tick >= FoldFlushMs) runLength = FlushPollRun(run, out);
            return runLength;
        }
        runLength = FlushPollRun(run, out);
        run.count = 1;
        run.first = call;
        run.lastTick = call.tick;
        run.lastQpc = call.qpc;
        return runLength;
    }
    runLength = FlushPollRun(run, out);
    return runLength + WriteCallLine(out + runLength, call, bytes);
}

namespace {

size_t WriteCallLine(char* buffer, const TraceCall& call, const uint8_t* bytes) {
    Out out{buffer};
    WriteArguments(out, call, bytes);
    out.Text(" -> ");
    out.Number(call.status);
    WriteFields(out, BridgeOperationRows[call.op].results, call, bytes);
    out.Char('\n');
    return static_cast<size_t>(out.at - buffer);
}

}  // namespace

bool ParseTrace(const std::string& text, Trace& out, std::string& error) {
    Trace trace;
    trace.text = text;
    LineReader reader{trace, TraceCall(), std::string(), {}};
    std::vector<Word> words;
    const std::string& all = trace.text;
    size_t at = 0;
    uint32_t number = 0;
    while (at < all.size()) {
        ++number;
        size_t end = all.find('\n', at);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (end == std::string::npos) {
            error = where + "cut short (the line has no end)";
            return false;
        }
        const char* line = all.data() + at;
        size_t length = end - at;
        if (length && line[length - 1] == '\r') --length;
        std::string reason;
        if (!SplitLine(line, length, words, reason)) {
            error = where + reason;
            return false;
        }
        if (number == 1) {
            uint64_t version = 0;
            if (words.size() != 2 || !words[0].Is(TraceFormatName)) {
                error = where + "not a SiUSBXp trace (the first line must be \"SiUSBXp-trace 2\" or 1)";
                return false;
            }
            if (!ParseDecimal(words[1].at, words[1].length, 0xFFFFFFFFull, version) ||
                version < OldestTraceFormatVersion || version > TraceFormatVersion) {
                error = where + "unknown trace version \"" + std::string(words[1].at, words[1].length) + "\"";
                return false;
            }
            trace.version = static_cast<uint32_t>(version);
        } else if (trace.stopped) {
            error = where + "a line after the stopped line";
            return false;
        } else if (words.empty()) {
            error = where + "empty line";
            return false;
        } else if (trace.facts.ended) {
            error = where + "a line after the program's end (note ended is the last line)";
            return false;
        } else if (words[0].Is("note") || words[0].Is("missing")) {
            trace.notes.push_back(std::string(line, length));
            uint64_t frequency = 0;
            if (words.size() == 3 && words[1].Is("qpc-frequency")) {
                if (!ParseDecimal(words[2].at, words[2].length, UINT64_MAX, frequency) || frequency == 0) {
                    error = where + "qpc-frequency is not a number above 0";
                    return false;
                }
                trace.qpcFrequency = frequency;
            }
            std::string reason;
            if (words[0].Is("note") && !ReadFactNote(words, !trace.calls.empty(), trace.facts, reason)) {
                error = where + reason;
                return false;
            }
        } else if (words[0].Is("stopped")) {
            trace.stopped = true;
        } else if (words[0].Is("call") || (words[0].Is("polls") && trace.version >= 2)) {
            if (!(words[0].Is("call") ? reader.Call(words) : reader.Polls(words))) {
                error = where + reader.error;
                return false;
            }
            TraceCall& call = trace.calls.back();
            call.line = number;
            call.textAt = at;
            call.textLength = length;
        } else {
            error = where + "unknown line kind \"" + std::string(words[0].at, words[0].length) + "\"";
            return false;
        }
        at = end + 1;
    }
    if (number == 0) {
        error = "line 1: not a SiUSBXp trace (the file is empty)";
        return false;
    }
    out = std::move(trace);
    return true;
}

uint64_t RecordedCallCount(const Trace& trace) {
    uint64_t n = 0;
    for (const TraceCall& call : trace.calls) n += call.repeat;
    return n;
}

std::string CallLineText(const Trace& trace, const TraceCall& call) {
    return trace.text.substr(call.textAt, call.textLength);
}

namespace {

uint64_t TimeUs(const Trace& trace, uint32_t tick, uint64_t qpc) {
    if (trace.calls.empty()) return 0;
    const TraceCall& first = trace.calls.front();
    if (trace.qpcFrequency != 0 && qpc >= first.qpc) {
        uint64_t counts = qpc - first.qpc;
        uint64_t perSecond = trace.qpcFrequency;
        return counts / perSecond * 1000000u + counts % perSecond * 1000000u / perSecond;
    }
    return uint64_t(static_cast<uint32_t>(tick - first.tick)) * 1000u;
}

}  // namespace

uint64_t CallTimeUs(const Trace& trace, const TraceCall& call) { return TimeUs(trace, call.tick, call.qpc); }

uint64_t LastCallTimeUs(const Trace& trace, const TraceCall& call) {
    return TimeUs(trace, call.lastTick, call.lastQpc);
}

BudgetVerdict SpendTraceBudget(TraceBudget& budget, size_t length) {
    if (budget.stopped.load(std::memory_order_relaxed)) return DropTheLine;
    const uint32_t reserve = budget.reserve;
    uint32_t before = budget.used.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
    if (uint64_t(before) + length + reserve <= budget.limit) return WriteTheLine;
    // Keep the counter from wrapping under a flood of dropped lines.
    budget.used.fetch_sub(static_cast<uint32_t>(length), std::memory_order_relaxed);
    return budget.stopped.exchange(true) ? DropTheLine : WriteStoppedLine;
}

size_t SpendFoldedLines(TraceBudget& budget, size_t length, size_t runLength, bool& thenStopped) {
    thenStopped = false;
    if (length == 0) return 0;
    switch (SpendTraceBudget(budget, length)) {
    case WriteTheLine: return length;
    case WriteStoppedLine: thenStopped = true; return runLength;
    default: return 0;
    }
}
