// How a run of a program in the campaign ended. A case may run its program
// more than once in one process; its outcomes are kept in order and tallied
// as one text, e.g. "file-missing>success".
#ifndef KIT_CHAOS_OUTCOME_H
#define KIT_CHAOS_OUTCOME_H

#include <string>
#include <vector>

namespace chaos {

enum Outcome {
    // Both programs
    OutcomeSuccess,          // the update reported success
    OutcomeClosed,           // the window closed during the update, answered Yes: the process ended
    // Brannic
    OutcomeHarnessError,     // the campaign could not set the run up
    OutcomeBusyForever,      // stopped by the deadline in the erase poll
    OutcomeFileMissing,      // no image file; the program kept running
    OutcomeFileEmpty,
    OutcomeFileTooLarge,
    OutcomeNotConnected,     // no connection; the program kept running
    OutcomeFatal,            // failed, with no known failure code drawn
    OutcomeFatalSpeed,       // failure code 1
    OutcomeFatalFpgaMode,    // failure code 5
    OutcomeFatalErase,       // failure code 6
    OutcomeFatalWrite,       // failure code 7
    // Zelvane
    OutcomeHung,             // stopped by the deadline
    OutcomeNotFound,         // the first search for the device failed
    OutcomeNotUpdated,       // ran, and said "Firmware  not updated"
    OutcomeDeclined,         // not updated after a question answered No
};

// The short name of an outcome in the tally.
const char* OutcomeName(Outcome outcome);
// The names of a case's outcomes joined by ">".
std::string OutcomesText(const std::vector<Outcome>& outcomes);

}  // namespace chaos

#endif
