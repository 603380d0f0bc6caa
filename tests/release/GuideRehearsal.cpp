/*
 * Links what a rehearsal recorded with what the guide promises. ShownTexts reduces the shell's
 * events to texts and answers, and HoldPromises picks the entries those texts show and compares
 * their promises with the observed state. It also notes every state it compared, and Unmet later
 * uses these notes from many cases to find promised states that no case reached. PacketsUpTo and
 * NothingAfter serve the preparation of a case: they turn a packet of a fault-free run into a
 * fault line for the next run.
 */
#include "GuideRehearsal.h"

#include <sstream>

#include "RecordingShell.h"
#include "Sim.h"

namespace guide {

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// ReadGuide rejects a promise whose subject is not listed here, and HoldPromises looks up the
// observed state under the same word, so a new subject needs a matching key in Observed.
const std::map<std::string, std::set<std::string>>& Subjects() {
    static const std::map<std::string, std::set<std::string>> subjects = {
        {"Brannic", {"flash", "FPGA"}},
        {"Zelvane", {"firmware", "runs", "flash"}},
    };
    return subjects;
}

std::vector<Shown> ShownTexts() {
    std::vector<Shown> shown;
    for (const fake::ShellEvent& event : fake::Events()) {
        Shown one;
        if (event.kind == fake::BoxEvent) {
            one.text = Narrow(event.text);
            one.box = true;
            if (event.boxKind == QuestionYesNoBox)
                one.answer = event.answer == AnswerYes ? "Yes" : "No";
        } else if (event.kind == fake::DrawEvent) {
            one.text = Narrow(event.text);
            // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
            // the whole text is erased.
            one.text.erase(one.text.find_last_not_of(' ') + 1);
        } else {
            continue;
        }
        shown.push_back(one);
    }
    return shown;
}

// Gives the position, counted from 1 among packets of every kind, of the nth packet of this kind.
// With kinds A, B, A, the second A gives 3. 0 means the record holds no such packet.
uint32_t PacketsUpTo(int kind, uint32_t nth) {
    uint32_t packets = 0;
    uint32_t ofKind = 0;
    for (const sim::RecordEntry& entry : sim::Record()) {
        if (entry.what != sim::EntryPacket) continue;
        ++packets;
        if (entry.kind == kind && ++ofKind == nth) return packets;
    }
    return 0;
}

// For 5 packets the line is "fail write 6 times 100000000": the sixth write and those after it
// fail.
std::string NothingAfter(uint32_t packets) {
    return "fail write " + std::to_string(packets + 1) + " times 100000000\n";
}

namespace {

bool TextShown(const std::string& text, bool box, const Shown& shown) {
    if (box != shown.box) return false;
    std::string guideText = text;
    // ShownTexts has cut the trailing blanks from the status text, so the guide's text must lose
    // them too.
    if (!box) guideText.erase(guideText.find_last_not_of(' ') + 1);
    return ShownAs(guideText, shown.text);
}

// The shown text that makes the entry shown, or null: one of its boxes, or,
// for an entry of status texts only, the last of them once all are shown (an
// upper and a lower line together say what happened; "Power cycle your unit"
// alone does not).
const Shown* EntryShown(const Entry& entry, const std::vector<Shown>& shown) {
    bool hasBox = false;
    for (bool box : entry.boxes) hasBox = hasBox || box;
    const Shown* last = nullptr;
    for (size_t t = 0; t < entry.texts.size(); ++t) {
        // Once an entry has a box, its status texts no longer count.
        if (entry.boxes[t] != hasBox) continue;
        const Shown* found = nullptr;
        for (const Shown& one : shown) {
            // No break here: if the same text was shown more than once, the last showing counts,
            // and with it its answer.
            if (TextShown(entry.texts[t], entry.boxes[t], one)) found = &one;
        }
        if (hasBox && found) return found;
        if (!hasBox && !found) return nullptr;
        last = found;
    }
    // For an entry with boxes this is null, since a box that was found has already returned.
    return last;
}

bool ForProgram(const Entry& entry, const std::string& program) {
    return entry.program == program || entry.program == "Both";
}

}  // namespace

std::vector<std::string> HoldPromises(const std::vector<Entry>& entries, const std::string& program,
                                      const std::vector<Shown>& shown, const Observed& observed,
                                      std::vector<Kept>& kept) {
    std::vector<std::string> broken;
    for (const Entry& entry : entries) {
        if (!ForProgram(entry, program)) continue;
        const Shown* shownAs = EntryShown(entry, shown);
        if (shownAs) {
            const Shown& one = *shownAs;
            for (const Promise& promise : entry.promises) {
                // A box without a scripted question has an empty answer, which gives "after " and
                // matches no head, so only "afterwards" promises apply to it.
                if (promise.when != "afterwards" && promise.when != "after " + one.answer) continue;
                for (const Facet& facet : promise.facets) {
                    auto state = observed.find(facet.subject);
                    std::string actual = state == observed.end() ? "(not observed)" : state->second;
                    // Noted before the comparison and with the actual state, so a broken promise
                    // is noted too but does not count in Unmet as reaching the promised state.
                    kept.push_back(Kept{promise.line, facet.subject, actual});
                    bool held = false;
                    for (const std::string& promised : facet.states) held = held || promised == actual;
                    if (held) continue;
                    std::ostringstream line;
                    line << "operators-guide.txt:" << promise.line << ": after \"" << one.text
                         << "\" the guide promises " << facet.subject << " ";
                    for (size_t i = 0; i < facet.states.size(); ++i)
                        line << (i ? " or " : "") << facet.states[i];
                    line << ", but the unit's " << facet.subject << " is " << actual;
                    broken.push_back(line.str());
                }
            }
        }
    }
    return broken;
}

std::vector<std::string> Unmet(const std::vector<Entry>& entries, const std::string& program,
                               const std::vector<Kept>& kept) {
    std::vector<std::string> unmet;
    for (const Entry& entry : entries) {
        if (!ForProgram(entry, program)) continue;
        for (const Promise& promise : entry.promises) {
            for (const Facet& facet : promise.facets) {
                for (const std::string& state : facet.states) {
                    // Each state joined by " or " needs a case of its own: "unchanged or
                    // rewritten" is met in full only when one case ends unchanged and another
                    // rewritten. Notes are matched by guide line, so they must come from the same
                    // guide text as the entries.
                    bool met = false;
                    for (const Kept& k : kept)
                        met = met || (k.line == promise.line && k.subject == facet.subject && k.state == state);
                    if (met) continue;
                    std::ostringstream line;
                    // The rehearsal tests search this line for the word after and the quoted text,
                    // to leave out entries that another build's cases cover. A change of wording
                    // here must be made there too.
                    line << "operators-guide.txt:" << promise.line << ": no rehearsal case ends with "
                         << facet.subject << " " << state << " after \"" << entry.texts.front() << "\"";
                    unmet.push_back(line.str());
                }
            }
        }
    }
    return unmet;
}

bool GuideHas(const std::vector<Entry>& entries, const std::string& program, const std::string& text) {
    for (const Entry& entry : entries) {
        if (!ForProgram(entry, program)) continue;
        for (size_t t = 0; t < entry.texts.size(); ++t) {
            Shown shown;
            shown.text = text;
            // Takes over the entry's own kind, so that only the words decide, whether the text is
            // a box or a status text.
            shown.box = entry.boxes[t];
            if (TextShown(entry.texts[t], entry.boxes[t], shown)) return true;
        }
    }
    return false;
}

std::string ShownList(const std::vector<Shown>& shown) {
    std::string list;
    for (const Shown& one : shown) list += (one.box ? "  box \"" : "  status \"") + one.text + "\"\n";
    return list;
}

}  // namespace guide
