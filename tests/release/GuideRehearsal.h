// What a rehearsal case showed, and the guide's promises held against the
// unit's state at its end: the part both programs' outcome tests share.
#ifndef KIT_TESTS_RELEASE_GUIDE_REHEARSAL_H
#define KIT_TESTS_RELEASE_GUIDE_REHEARSAL_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "GuidePromises.h"

namespace guide {

struct Shown {
    std::string text;    // box text, or status text without its padding
    bool box = false;
    std::string answer;  // "Yes" or "No" for a question, else empty
};

// The subjects a promise of each program may name.
const std::map<std::string, std::set<std::string>>& Subjects();

// Everything the recording shell saw shown, in order.
std::vector<Shown> ShownTexts();

// subject -> the state the unit is in, as the guide words it.
typedef std::map<std::string, std::string> Observed;

// One promise of one entry that a case met (or broke), by its place.
struct Kept {
    int line;
    std::string subject;
    std::string state;
};

// Holds every promise of every entry of `program` that `shown` holds
// against `observed`; a broken promise is a line of the result. The state
// of each facet met is added to `kept`, whether the promise held or not.
std::vector<std::string> HoldPromises(const std::vector<Entry>& entries, const std::string& program,
                                      const std::vector<Shown>& shown, const Observed& observed,
                                      std::vector<Kept>& kept);

// Promises of `program` no case met, and states of a facet no case was in.
std::vector<std::string> Unmet(const std::vector<Entry>& entries, const std::string& program,
                               const std::vector<Kept>& kept);

// Whether any entry of `program` holds `text`: a case's landing text must
// be one the guide explains.
bool GuideHas(const std::vector<Entry>& entries, const std::string& program, const std::string& text);

// The shown texts one a line, for a failure's message.
std::string ShownList(const std::vector<Shown>& shown);

std::string Narrow(const std::wstring& text);

// Of the packets the world has seen so far, how many came up to and with
// the `nth` packet of `kind`; 0 when there was none. Each packet is one
// write, so "fail write <that + 1> <many>" lets the device see nothing after
// it, as when the program ends there.
uint32_t PacketsUpTo(int kind, uint32_t nth);

// A scenario line that fails every write after the first `packets`.
std::string NothingAfter(uint32_t packets);

}  // namespace guide

#endif
