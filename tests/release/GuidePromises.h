// The operator's guide read as promises about the unit: each entry may end
// in lines such as
//     Unit afterwards: flash unchanged; FPGA running.
//     Unit after No: firmware unchanged; runs its bootloader until power-cycled.
// naming, facet by facet, the state the unit is in once the text has been
// shown and the program is done. A facet is a subject and one or more states
// joined by " or ". The rehearsal tests run each case against the simulated
// device and hold the unit's state against every promise of every entry the
// case showed.
#ifndef KIT_TESTS_RELEASE_GUIDE_PROMISES_H
#define KIT_TESTS_RELEASE_GUIDE_PROMISES_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace guide {

struct Facet {
    std::string subject;              // "flash", "FPGA", "firmware", "runs"
    std::vector<std::string> states;  // any one of them keeps the promise
};

struct Promise {
    std::string when;                 // "afterwards", "after Yes", "after No"
    std::vector<Facet> facets;
    int line = 0;
};

struct Entry {
    std::string program;              // "Brannic", "Zelvane", "Both"
    std::vector<std::string> texts;   // the quoted texts of the entry lines, "\n" restored
    std::vector<bool> boxes;          // per text: a message box (else a status text)
    std::vector<Promise> promises;
    int line = 0;                     // of the first entry line
};

// Reads every entry of the guide; false with "line N: reason" when a
// promise names a subject the program's list does not hold.
bool ReadGuide(const std::string& path, const std::map<std::string, std::set<std::string>>& subjects,
               std::vector<Entry>& entries, std::string& error);

// Whether a text shown by the program is the text of the guide, whose
// "<...>" parts stand for what the program fills in. Status texts are
// compared without the blanks that pad them.
bool ShownAs(const std::string& guideText, const std::string& shown);

}  // namespace guide

#endif
