/*
 * Maps each outcome to a fixed name and joins the names of several runs, in order, into one text.
 * The switch has no default, so a compiler that checks enum switches can point out an outcome
 * without a name; a value outside the enum gives "?".
 */
#include "Outcome.h"

namespace chaos {

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case OutcomeSuccess: return "success";
    case OutcomeClosed: return "closed";
    case OutcomeHarnessError: return "harness-error";
    case OutcomeBusyForever: return "busy-forever";
    case OutcomeFileMissing: return "file-missing";
    case OutcomeFileEmpty: return "file-empty";
    case OutcomeFileTooLarge: return "file-too-large";
    case OutcomeNotConnected: return "not-connected";
    case OutcomeFatal: return "fatal";
    case OutcomeFatalSpeed: return "fatal-1-speed";
    case OutcomeFatalFpgaMode: return "fatal-5-fpga-mode";
    case OutcomeFatalErase: return "fatal-6-erase";
    case OutcomeFatalWrite: return "fatal-7-write";
    case OutcomeHung: return "hung";
    case OutcomeNotFound: return "not-found";
    case OutcomeNotUpdated: return "not-updated";
    case OutcomeDeclined: return "declined";
    }
    return "?";
}

std::string OutcomesText(const std::vector<Outcome>& outcomes) {
    std::string text;
    // The separator goes in only once there is text before it, so an empty list gives an empty
    // string.
    for (Outcome outcome : outcomes) text += (text.empty() ? "" : ">") + std::string(OutcomeName(outcome));
    return text;
}

}  // namespace chaos
