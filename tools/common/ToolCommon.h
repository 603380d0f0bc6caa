// What every build-time tool of the kit shares in taking its input: strict
// numbers, short quotes of refused values, whole-file reads with a bound, and
// outputs that appear only when complete and never replace their own input.
//
// Exit statuses: 0 done, 1 the work failed (an input breaks a rule, a file
// cannot be read or written), 2 the command line is wrong.
#ifndef KIT_TOOLS_TOOL_COMMON_H
#define KIT_TOOLS_TOOL_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tool {

// Names the tool in its messages; ignores SIGXFSZ where it exists, so that a
// write past a file-size limit fails as a write and the tool can clean up.
void Begin(const char* name);

// One line "name: reason" on stderr; return the status to exit with.
int Refuse(const std::string& reason);  // 2: the command line is wrong
int Fail(const std::string& reason);    // 1: the work failed

// A value as quoted in a message: in double quotes, cut to 40 characters
// with "..." after, control characters as '?'.
std::string Quote(const std::string& text);

// An option a tool knows, and whether a value follows it.
struct Option {
    const char* name;
    bool takesValue;
};

// The command line as read: the options given (the last value of each) and
// the other arguments in order.
struct CommandLine {
    std::vector<std::string> given;
    std::vector<std::string> values;
    std::vector<std::string> operands;
    bool Has(const char* name) const;
    // The value given with `name`, or nullptr.
    const std::string* Value(const char* name) const;
};

// Reads argv against the known options and the number of operands. Returns
// -1 when the tool should go on; else the status to exit with at once: 0
// after --help or -h printed `usage` to stdout, 2 after a one-line refusal of
// an unknown option, a missing value or a wrong number of operands. The
// first line of `usage` ("usage: ...") ends every refusal.
int ReadCommandLine(int argc, char** argv, const char* usage, const std::vector<Option>& known, size_t operands,
                    CommandLine& line);

// A whole decimal number, or with `hexAllowed` also 0x-hexadecimal, from
// `low` to `high`. No sign, no blank, no suffix; leading zeros are decimal
// (010 is ten, never octal).
bool ParseNumber(const std::string& text, bool hexAllowed, uint64_t low, uint64_t high, uint64_t& value);

// Reads the whole file; refuses a directory and a file of more than `limit`
// bytes. On failure `why` says why, e.g. "it is a directory".
bool ReadInput(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& why);

// True when both paths name one existing file (links followed).
bool SameFile(const std::string& a, const std::string& b);

// Writes the bytes to a temporary file beside `path` and renames it to `path`
// only when every byte is written and the file is closed; on any failure the
// temporary file is removed and `path` is left as it was.
bool WriteOutput(const std::string& path, const void* data, size_t size, std::string& why);

// WriteOutput, refusing an output that names one of `inputs`; prints the
// reason and returns the exit status (0, 1 or 2).
int WriteOutputOf(const std::string& path, const void* data, size_t size, const std::vector<std::string>& inputs);

}  // namespace tool

#endif
