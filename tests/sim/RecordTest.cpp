// The record's lines: the one writer of the stand-in DLL's record file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "SimTestSupport.h"

namespace {

using namespace simtest;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// A session with every kind of entry but the last one of a full record.
void EveryKindOfEntry() {
    Start("device latency-us=0 erase-ms=100\n"
          "device serial=XY99\n"
          "fail count 1\n"
          "zero-read 1\n"
          "reply read-status 1 wrong\n"
          "inbound select-speed 1 2 xor 0x01\n"
          "unplug 1 at-ms 50\nplug 1 at-ms 60\n"
          "power-cut at-ms 400 off-ms 100\n");
    sim::CountDevices(0);
    const uint32_t ours = Open(0);
    Exchange(ours, {0x01, 0x01, 0xD5});         // its last byte changed on the way
    Exchange(ours, {0x00, 0x04, 0xE0, 0x06});
    Exchange(ours, {0x00, 0x04, 0xE0, 0xC7});
    Exchange(ours, {0x01, 0x01, 0xE0, 0x05});   // read-status, its reply faulted
    Exchange(ours, {0x01, 0x02, 0xD5});          // not understood
    sim::AdvanceUs(200 * 1000);                  // the erase ends
    EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(ours));
    sim::AdvanceUs(400 * 1000);                  // through the power cut
    Count();
}

// The forms of RecordFormat(): each entry's words after the time, with its keys.
std::vector<std::vector<std::string>> Forms() {
    std::vector<std::vector<std::string>> forms;
    const std::vector<std::string> lines = Lines(sim::RecordFormat());
    for (size_t i = 2; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] != ' ' && lines[i].compare(0, 8, "TIME-US ") != 0)
            forms.push_back(Words(lines[i]));
    return forms;
}

// Whether `words` (after the time) are of `form`: the same words, the same
// keys in the same order, each with a value.
bool OfForm(const std::vector<std::string>& words, const std::vector<std::string>& form) {
    if (words.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const size_t eq = form[i].find('=');
        if (eq == std::string::npos ? words[i] != form[i]
                                    : words[i].compare(0, eq + 1, form[i]) != 0 || words[i].size() == eq + 1)
            return false;
    }
    return true;
}

TEST(RecordLines, EveryLineIsOfAFormTheDescriptionGives) {
    EveryKindOfEntry();
    const std::vector<std::vector<std::string>> forms = Forms();
    ASSERT_GE(forms.size(), 14u);
    const std::vector<std::string> lines = Lines(sim::RecordText());
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ("sim-record 1", lines[0]);
    std::set<size_t> seen;
    uint64_t before = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> words = Words(lines[i]);
        ASSERT_GE(words.size(), 2u) << lines[i];
        const uint64_t atUs = std::stoull(words[0]);
        EXPECT_LE(before, atUs) << lines[i];
        before = atUs;
        words.erase(words.begin());
        size_t form = 0;
        while (form < forms.size() && !OfForm(words, forms[form])) ++form;
        EXPECT_LT(form, forms.size()) << "no form for " << lines[i];
        seen.insert(form);
    }
    // Every form but the full record's last line came up.
    EXPECT_EQ(forms.size() - 1, seen.size()) << sim::RecordText();
}

TEST(RecordLines, SayWhatHappened) {
    Start("device latency-us=1000\n"
          "device serial=XY99\n");
    sim::AdvanceUs(7);
    const uint32_t ours = Open(0);
    Write(ours, {0x01, 0x01, 0xD5});
    const uint32_t foreign = Open(1);
    Write(foreign, {0x00, 0x04, 0xE0, 0x06});
    EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(foreign));
    const std::vector<std::string> lines = Lines(sim::RecordText());
    const std::vector<std::string> expected = {
        "sim-record 1",
        "0 on-bus dev=0 index=0 mode=application serial=5A513031",   // ZQ01
        "0 on-bus dev=1 index=1 mode=application serial=58593939",   // XY99
        "7 opened dev=0 index=0 handle=" + std::to_string(ours),
        // The bridge echoes the speed command's last byte, due after the device's latency.
        "7 packet dev=0 handle=" + std::to_string(ours) + " kind=select-speed fate=carried-out bytes=0101D5 reply=D5 due=1007",
        "7 opened dev=1 index=1 handle=" + std::to_string(foreign),
        "7 packet dev=1 handle=" + std::to_string(foreign) + " kind=- fate=foreign bytes=0004E006 reply=- due=-",
        "7 closed dev=1 handle=" + std::to_string(foreign),
    };
    EXPECT_EQ(expected, lines);
}

// The record file's lines are the same as the record kept in memory, and
// they are written with the packets' bytes while nothing is kept in memory.
std::string sunk;
void Sink(const std::string& line) { sunk += line + "\n"; }

TEST(RecordLines, TheLineSinkWritesWhatTheRecordHolds) {
    sunk = "sim-record 1\n";
    sim::SetRecordLineSink(Sink);
    EveryKindOfEntry();
    const std::string kept = sim::RecordText();
    EXPECT_EQ(kept, sunk);
    sunk = "sim-record 1\n";
    sim::SetLogSink(nullptr, false);
    EveryKindOfEntry();
    sim::SetLogSink(nullptr, true);
    sim::SetRecordLineSink(nullptr);
    EXPECT_TRUE(sim::Record().empty());
    EXPECT_EQ(kept, sunk);
}

// sim/README.md shows the description as it stands.
TEST(RecordLines, TheGuideShowsTheFormatAsItStands) {
    std::ifstream file(KIT_SIM_README);
    ASSERT_TRUE(file) << KIT_SIM_README;
    std::stringstream text;
    text << file.rdbuf();
    const std::string guide = text.str();
    const size_t section = guide.find("## The record file");
    ASSERT_NE(std::string::npos, section);
    const size_t from = guide.find("```\n", section);
    ASSERT_NE(std::string::npos, from);
    const size_t to = guide.find("```\n", from + 4);
    ASSERT_NE(std::string::npos, to);
    EXPECT_EQ(sim::RecordFormat(), guide.substr(from + 4, to - from - 4));
}

}  // namespace
