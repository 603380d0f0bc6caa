/*
 * Turns the arguments into a RunOptions, or words the answer to a line that is refused.
 * ParseCommandLine walks the arguments once and leaves through Refuse at the first one it cannot
 * accept, with a sentence from ShellTexts whose '%s' is filled in where it has one. RefusalBoxText
 * and RefusalErrorLine join such a reason to UsageLine, for a box or for the standard error.
 */
#include "CommandLine.h"

#include <stdio.h>

#include "ShellTexts.h"

namespace {

std::wstring Widened(const char* text) {
    std::wstring wide;
    // Goes through unsigned char so that a byte above 0x7F does not become a negative value. This
    // widens byte by byte and decodes no UTF-8.
    for (const char* c = text; *c; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

// An argument as a refusal shows it: control characters as \xNN.
std::wstring Shown(const std::wstring& argument) {
    std::wstring shown;
    for (wchar_t c : argument) {
        // A line feed comes out as \x0A, so an argument cannot break the one-line reason. The cast
        // keeps a negative wchar_t, where the type is signed, from counting as below 0x20.
        if (static_cast<uint32_t>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            shown += Widened(escaped);
        } else {
            shown += c;
        }
    }
    return shown;
}

// The mark in a text where a value goes.
const std::wstring& Placeholder() {
    static const std::wstring mark = Widened("%s");
    return mark;
}

// `format` with its first '%s' put in place by `value` (no other conversion).
std::wstring Filled(const wchar_t* format, const std::wstring& value) {
    std::wstring text = format;
    size_t at = text.find(Placeholder());
    if (at != std::wstring::npos) text.replace(at, Placeholder().size(), value);
    return text;
}

const char* ProgramFile(CommandLineProgram program) {
    return program == ZelvaneCommandLine ? "Zelvane.exe" : "Brannic.exe";
}

bool Refuse(std::wstring* reason, const std::wstring& why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

bool ParseCommandLine(CommandLineProgram program, int count, const wchar_t* const* arguments, RunOptions* options,
                      std::wstring* reason) {
    // Filled apart from *options, which is written only once the whole line has been accepted.
    RunOptions parsed = {false, false, false, std::wstring()};
    const std::wstring unattended = Widened("--unattended");
    const std::wstring allowOlder = Widened("--allow-older");
    const std::wstring log = Widened("--log");
    for (int i = 0; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (argument == unattended) {
            if (parsed.unattended) return Refuse(reason, Filled(ShellTexts[GivenTwiceText].text, argument));
            parsed.unattended = true;
        } else if (argument == allowOlder) {
            if (program != ZelvaneCommandLine) return Refuse(reason, ShellTexts[AllowOlderZelvaneOnlyText].text);
            if (parsed.allowOlder) return Refuse(reason, Filled(ShellTexts[GivenTwiceText].text, argument));
            parsed.allowOlder = true;
        } else if (argument == log) {
            if (parsed.hasLog) return Refuse(reason, Filled(ShellTexts[GivenTwiceText].text, argument));
            // The file's name is the next argument; one that is empty or
            // looks like a flag is a flag given in its place.
            if (i + 1 >= count) return Refuse(reason, ShellTexts[LogWithoutFileText].text);
            const std::wstring file = arguments[i + 1];
            // "--x" is refused as a file name, while "-x" and a lone "-" are accepted, since the
            // first two characters must both be dashes to match.
            if (file.empty() || file.compare(0, 2, Widened("--")) == 0) return Refuse(reason, ShellTexts[LogWithoutFileText].text);
            parsed.logPath = file;
            parsed.hasLog = true;
            // Steps over the file's name, which would otherwise be read as an unknown argument.
            ++i;
        } else {
            return Refuse(reason, Filled(ShellTexts[UnknownArgumentText].text, Shown(argument)));
        }
    }
    // Checked after the loop, so --unattended may stand anywhere in the line. When both flags lack
    // it, --log is the one named.
    if (!parsed.unattended && parsed.hasLog) return Refuse(reason, Filled(ShellTexts[NeedsUnattendedText].text, log));
    if (!parsed.unattended && parsed.allowOlder) return Refuse(reason, Filled(ShellTexts[NeedsUnattendedText].text, allowOlder));
    *options = parsed;
    return true;
}

bool AsksForUnattendedRun(int count, const wchar_t* const* arguments) {
    const std::wstring unattended = Widened("--unattended");
    for (int i = 0; i < count; ++i)
        if (unattended == arguments[i]) return true;
    return false;
}

std::string UsageLine(CommandLineProgram program) {
    std::string line = std::string(ProgramFile(program)) + " --unattended [--log FILE]";
    if (program == ZelvaneCommandLine) line += " [--allow-older]";
    return line;
}

std::wstring RefusalBoxText(CommandLineProgram program, const std::wstring& reason) {
    std::wstring text = Filled(ShellTexts[CommandLineBoxText].text, reason);
    // The format begins with the reason, so the search for the usage's mark starts behind it. For
    // the argument "%s" the reason is "Unknown argument '%s'.", 22 characters; searching from 22
    // leaves its '%s' alone and finds the one after "Usage: ".
    size_t at = text.find(Placeholder(), reason.size());
    if (at != std::wstring::npos) text.replace(at, Placeholder().size(), Widened(UsageLine(program).c_str()));
    return text;
}

std::string RefusalErrorLine(CommandLineProgram program, const std::wstring& reason) {
    return std::string(ProgramFile(program)) + ": command line refused: " + Utf8Text(reason) +
           " Usage: " + UsageLine(program);
}
