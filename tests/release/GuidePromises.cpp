/*
 * Turns the text of the operator's guide into entries with promises, and matches texts of the
 * guide with texts a program showed. ReadGuide walks the lines with one index: it gathers a group
 * of entry lines, then joins the indented lines below them until a promise is complete.
 * ParsePromise cuts that promise into facets and accepts only subjects listed for the entry's
 * program. Reading stops at the first bad promise, with its line number in the error. ShownAs
 * keeps no state and works apart from the reading.
 */
#include "GuidePromises.h"

#include <fstream>
#include <sstream>

namespace guide {
namespace {

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Gives at least one part: a text without the separator comes back whole, and an empty text gives
// one empty part.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + separator.size();
    }
}

// The quoted texts after the entry's closing bracket.
std::vector<std::string> QuotedTexts(const std::string& line) {
    std::vector<std::string> texts;
    size_t at = line.find("] \"");
    while (at != std::string::npos) {
        // The first round finds the quote right after the bracket. Later rounds start behind a
        // closing quote, so several quoted texts on one line are all read.
        size_t open = line.find('"', at);
        if (open == std::string::npos) break;
        std::string text;
        size_t i = open + 1;
        for (; i < line.size() && line[i] != '"'; ++i) {
            // A backslash takes the next character with it, so \" stays inside the text instead of
            // ending it; \n becomes a line break.
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                text += line[i] == 'n' ? '\n' : line[i];
            } else {
                text += line[i];
            }
        }
        texts.push_back(text);
        at = i + 1 < line.size() ? i + 1 : std::string::npos;
    }
    return texts;
}

// What stands between "Unit " and the colon becomes Promise::when, so "Unit after No:" gives
// "after No". HoldPromises compares with exactly these words.
const char* const PromiseHeads[] = {"Unit afterwards:", "Unit after Yes:", "Unit after No:"};

// The text must begin with one of PromiseHeads, which guarantees the "Unit " and the colon that
// the cutting below relies on.
bool ParsePromise(const std::string& program, const std::string& text, int line,
                  const std::map<std::string, std::set<std::string>>& subjects, Promise& promise,
                  std::string& error) {
    std::ostringstream where;
    where << "line " << line << ": ";
    size_t colon = text.find(':');
    promise.when = text.substr(std::string("Unit ").size(), colon - std::string("Unit ").size());
    promise.line = line;
    std::string body = Trimmed(text.substr(colon + 1));
    if (body.empty() || body.back() != '.') {
        error = where.str() + "a promise ends with a full stop";
        return false;
    }
    body.pop_back();
    auto known = subjects.find(program);
    for (const std::string& part : Split(body, "; ")) {
        Facet facet;
        if (known != subjects.end()) {
            for (const std::string& subject : known->second) {
                // The blank belongs to the comparison, so a subject matches only as a whole word.
                // "runs its application" gives the subject "runs" and leaves "its application" as
                // its state.
                if (part.compare(0, subject.size() + 1, subject + " ") == 0) facet.subject = subject;
            }
        }
        if (facet.subject.empty()) {
            error = where.str() + "\"" + part + "\" names no subject of " + program;
            return false;
        }
        facet.states = Split(part.substr(facet.subject.size() + 1), " or ");
        promise.facets.push_back(facet);
    }
    return true;
}

}  // namespace

// Appends to entries without clearing them; after a failure the entries read before the bad
// promise are still there.
bool ReadGuide(const std::string& path, const std::map<std::string, std::set<std::string>>& subjects,
               std::vector<Entry>& entries, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 3, "  [") != 0 || line.find("] \"") == std::string::npos) continue;
        Entry entry;
        entry.line = static_cast<int>(i + 1);
        entry.program = line.substr(3, line.find_first_of(" ]", 3) - 3);
        // The entry lines of one group, then its explanation.
        for (; i < lines.size() && lines[i].compare(0, 3, "  [") == 0; ++i) {
            bool box = lines[i].find(" box") < lines[i].find(']') || lines[i].find(" question") < lines[i].find(']');
            for (const std::string& text : QuotedTexts(lines[i])) {
                entry.texts.push_back(text);
                entry.boxes.push_back(box);
            }
        }
        std::string pending;
        int pendingLine = 0;
        for (; i < lines.size() && lines[i].compare(0, 6, "      ") == 0; ++i) {
            std::string text = Trimmed(lines[i]);
            bool head = false;
            for (const char* promiseHead : PromiseHeads)
                head = head || text.compare(0, std::string(promiseHead).size(), promiseHead) == 0;
            if (head) {
                pending = text;
                pendingLine = static_cast<int>(i + 1);
            } else if (!pending.empty()) {
                pending += " " + text;
            }
            // Only a full stop at the end of a line completes a promise, so one may wrap:
            // "firmware unchanged; runs its" and "application." are joined with a blank. Later
            // lines are ignored until the next head.
            if (!pending.empty() && pending.back() == '.') {
                Promise promise;
                if (!ParsePromise(entry.program, pending, pendingLine, subjects, promise, error)) return false;
                entry.promises.push_back(promise);
                pending.clear();
            }
        }
        if (!pending.empty()) {
            std::ostringstream reason;
            reason << "line " << pendingLine << ": a promise ends with a full stop";
            error = reason.str();
            return false;
        }
        entries.push_back(entry);
        // The index already stands on the first line after this entry. Stepping back lets the
        // outer loop's increment land on it, as it may open the next entry.
        --i;
    }
    return true;
}

bool ShownAs(const std::string& guideText, const std::string& shown) {
    // Literal pieces between the "<...>" parts must appear in order, the
    // first at the start and the last at the end.
    std::vector<std::string> pieces;
    // "Page <n> of <m>" gives the pieces "Page ", " of " and "". A "<" with no ">" after it stays
    // literal.
    std::string piece;
    for (size_t i = 0; i < guideText.size(); ++i) {
        if (guideText[i] == '<') {
            size_t close = guideText.find('>', i);
            if (close != std::string::npos) {
                pieces.push_back(piece);
                piece.clear();
                i = close;
                continue;
            }
        }
        piece += guideText[i];
    }
    pieces.push_back(piece);
    if (pieces.size() == 1) return guideText == shown;
    if (shown.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
    size_t at = pieces.front().size();
    for (size_t p = 1; p + 1 < pieces.size(); ++p) {
        size_t found = shown.find(pieces[p], at);
        if (found == std::string::npos) return false;
        at = found + pieces[p].size();
    }
    const std::string& last = pieces.back();
    // The length check keeps the last piece from reusing characters already matched: "ab<x>ba"
    // does not match "aba", since 3 is less than 2 + 2. A filled-in part may be empty.
    return shown.size() >= at + last.size() && shown.compare(shown.size() - last.size(), last.size(), last) == 0;
}

}  // namespace guide
