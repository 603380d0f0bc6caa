/*
 * Gives command-line tools their argument reading, whole-file input and output, and error
 * messages. Begin comes first, since it sets the name put before each message. The file functions
 * return false with a reason in `why`; Refuse and Fail print a reason to stderr and hand back the
 * exit status, 2 or 1, for the caller to return.
 */
#include "ToolCommon.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "NumberText.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace tool {
namespace {

std::string toolName = "tool";

int Say(const std::string& reason, int status) {
    fprintf(stderr, "%s: %s\n", toolName.c_str(), reason.c_str());
    return status;
}

std::string ErrnoText(int error, const char* otherwise) {
    return error ? strerror(error) : otherwise;
}

}  // namespace

void Begin(const char* name) {
    toolName = name;
#ifdef SIGXFSZ
    // Where this signal exists, its default action ends the process when a file passes the size
    // limit. Ignored, the write fails with an error instead, so WriteOutput can report it and
    // remove its temporary file.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

int Refuse(const std::string& reason) { return Say(reason, 2); }
int Fail(const std::string& reason) { return Say(reason, 1); }

std::string Quote(const std::string& text) {
    const size_t most = 40;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters, line breaks among them, become '?' so the message stays on one line.
        // Bytes from 0x80 up pass unchanged.
        out += (c < 0x20 || c == 0x7F) ? '?' : text[i];
    }
    out += '"';
    if (text.size() > most) out += "...";
    return out;
}

bool CommandLine::Has(const char* name) const { return Value(name) != nullptr; }

const std::string* CommandLine::Value(const char* name) const {
    // Searched from the back, so an option given twice answers with its later value.
    for (size_t i = given.size(); i-- > 0;)
        if (given[i] == name) return &values[i];
    return nullptr;
}

int ReadCommandLine(int argc, char** argv, const char* usage, const std::vector<Option>& known, size_t operands,
                    CommandLine& line) {
    // The first line of the usage text, repeated in each refusal.
    const std::string synopsis(usage, strcspn(usage, "\n"));
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        // "-" alone is an operand (a file so named), not an option.
        if (arg[0] != '-' || arg[1] == 0) {
            line.operands.push_back(arg);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : known)
            if (strcmp(o.name, arg) == 0) option = &o;
        if (option == nullptr) return Refuse("unknown option " + Quote(arg) + " (" + synopsis + ")");
        if (option->takesValue && i + 1 >= argc) return Refuse(std::string(arg) + " needs a value (" + synopsis + ")");
        line.given.push_back(arg);
        // Takes the next argument whatever it looks like, even with a leading '-'. An option
        // without a value stores an empty string, which keeps `given` and `values` paired by
        // index.
        line.values.push_back(option->takesValue ? argv[++i] : "");
    }
    if (line.operands.size() > operands)
        return Refuse("unexpected argument " + Quote(line.operands[operands]) + " (" + synopsis + ")");
    if (line.operands.size() < operands)
        return Refuse("expected " + std::to_string(operands) + (operands == 1 ? " file name" : " file names") +
                      ", got " + std::to_string(line.operands.size()) + " (" + synopsis + ")");
    // No exit status: the command line is good and the tool goes on. Help has returned 0 and a
    // refusal 2.
    return -1;
}

bool ParseNumber(const std::string& text, bool hexAllowed, uint64_t low, uint64_t high, uint64_t& value) {
    return numbers::ParseNumber(text, hexAllowed, low, high, value);
}

bool ReadInput(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& why) {
    std::error_code error;
    // Asked first because on POSIX systems fopen can open a directory for reading, and only the
    // read then fails.
    if (std::filesystem::is_directory(path, error)) {
        why = "it is a directory";
        return false;
    }
    errno = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = ErrnoText(errno, "cannot open it");
        return false;
    }
    bytes.clear();
    uint8_t block[65536];
    size_t got;
    bool tooLarge = false;
    while (!tooLarge && (got = fread(block, 1, sizeof block, file)) > 0) {
        // Checked before the block is added, so `bytes` never grows past the limit; a file of
        // exactly `limit` bytes is accepted.
        if (bytes.size() + got > limit) tooLarge = true;
        else bytes.insert(bytes.end(), block, block + got);
    }
    // Saved before fclose, which may change errno.
    int readError = ferror(file) ? errno : 0;
    bool failed = ferror(file) != 0;
    fclose(file);
    if (tooLarge) {
        why = "it holds more than " + std::to_string(limit) + " bytes";
        return false;
    }
    if (failed) {
        why = ErrnoText(readError, "read error");
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Compares the files themselves, not the spelling of their paths. An output that does not
    // exist yet gives false here.
    return std::filesystem::equivalent(a, b, error) && !error;
}

bool WriteOutput(const std::string& path, const void* data, size_t size, std::string& why) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        why = "it is a directory";
        return false;
    }
    // Written beside the target and renamed over it only when complete, so a failed write leaves
    // an existing output as it was. The process id keeps two running tools from sharing a
    // temporary name.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    errno = 0;
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        why = ErrnoText(errno, "cannot create it");
        return false;
    }
    errno = 0;
    bool ok = size == 0 || fwrite(data, 1, size, file) == size;
    if (ok && fflush(file) != 0) ok = false;
    int writeError = errno;
    // A failed close counts as a failed write, but an earlier error keeps its own reason.
    if (fclose(file) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    if (ok) {
        std::filesystem::rename(temporary, path, error);
        if (!error) return true;
        why = error.message();
    } else {
        why = ErrnoText(writeError, "write error");
    }
    std::filesystem::remove(temporary, error);
    return false;
}

int WriteOutputOf(const std::string& path, const void* data, size_t size, const std::vector<std::string>& inputs) {
    // Must come before the write, whose rename would replace the input.
    for (const std::string& input : inputs)
        if (SameFile(input, path))
            return Refuse("output " + path + " is the input file " + input + "; name another output");
    std::string why;
    if (!WriteOutput(path, data, size, why)) return Fail("cannot write " + path + ": " + why);
    return 0;
}

}  // namespace tool
