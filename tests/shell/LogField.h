// Reads one top-level field of an unattended run's JSON line, for the tests
// of whole runs: the value as written (a string with its quotes, a number,
// null), or "absent". The run's facts come before its events and steps, so
// the first occurrence of the name is the field's.
#ifndef KIT_TESTS_SHELL_LOG_FIELD_H
#define KIT_TESTS_SHELL_LOG_FIELD_H

#include <string>

inline std::string LogField(const std::string& log, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    size_t at = log.find(key);
    if (at == std::string::npos) return "absent";
    at += key.size();
    size_t end = std::string::npos;
    if (at < log.size() && log[at] == '"') {
        end = log.find('"', at + 1);
        if (end != std::string::npos) ++end;
    } else {
        end = log.find_first_of(",}", at);
    }
    return end == std::string::npos ? "absent" : log.substr(at, end - at);
}

// A JSON string of plain text, as the log writes it.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

#endif
