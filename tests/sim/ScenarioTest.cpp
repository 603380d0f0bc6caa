/*
 * Checks the text form of a scenario in both directions. A text with nearly all directives is
 * parsed, compared field by field, written out and parsed again; the same text then serves to
 * check that the format description knows each word the serializer writes. A table of broken texts
 * pins down the exact error and shows that a failed parse leaves the caller's scenario as it was.
 * The remaining tests cover number notation, the limits on devices, flash and paths, replay lines,
 * and finding the log path when the rest of the text is broken.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Sim.h"

namespace {

// Shared by the parsing test and the format test. It has no replay line, because a replay is
// refused beside device and fault lines. A new directive belongs here, or neither test will see
// it.
const char* const RichScenario =
    "# every directive once\n"
    "tick-start 0xFFFFF000\n"
    "call-cost-us 5\n"
    "log \"/tmp/a b.log\"\n"
    "flash-out /tmp/flash.bin\n"
    "mcu-flash-out /tmp/mcu.bin\n"
    "record /tmp/record.txt\n"
    "device serial=ZQ01 product=\"ZQ \\\"Bridge\\\"\" mode=bootloader latency-us=250 flash-size=64K "
    "erase-ms=300 stays-busy=yes identity=ABCD device-code=0x83 app-version=1.3 reenumerate-ms=never "
    "reset-ms=40 comeback-index=0\n"
    "device serial=\"\" identity=0x01020304 app-version=erased comeback-index=last\n"
    "fail write 3 times 2\n"
    "fail queue 7\n"
    "reply page-program 2 wrong\n"
    "reply write-half 4 nocrc\n"
    "reply chip-erase 1 late 2500\n"
    "reply get-info 1 none\n"
    "inbound page-program 3 9 set 0xFF\n"
    "inbound write-half 02 257 xor 128\n"
    "zero-read 5\n"
    "unplug 1 at-ms 1200\n"
    "unplug 0 at-packet write-signature 1\n"
    "plug 1 at-ms 3000\n"
    "power-cut at-ms 1500 off-ms 200\n"
    "power-cut at-packet chip-erase 1 after-us 3000\n";

TEST(Scenario, ParsesEveryDirectiveAndSerializesToTheSameScenario) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(RichScenario, parsed, error)) << error;

    // The values checked from here on are written in the text in different notations: hexadecimal,
    // decimal, quoted, with a K suffix or as a word.
    EXPECT_EQ(0xFFFFF000u, parsed.tickStart);
    EXPECT_EQ(5u, parsed.callCostUs);
    EXPECT_EQ("/tmp/a b.log", parsed.logPath);
    EXPECT_EQ("/tmp/flash.bin", parsed.flashOutPath);
    EXPECT_EQ("/tmp/record.txt", parsed.recordPath);
    ASSERT_EQ(2u, parsed.devices.size());
    const sim::DeviceSpec& d = parsed.devices[0];
    // The quotes around the value are taken off and each \" inside becomes a plain quote; the
    // blank stays part of the value.
    EXPECT_EQ("ZQ \"Bridge\"", d.product);
    EXPECT_TRUE(d.startInBootloader);
    EXPECT_EQ(250u, d.latencyUs);
    // K multiplies by 1024, so 64K is 65536 bytes.
    EXPECT_EQ(64u * 1024u, d.flashSize);
    EXPECT_TRUE(d.flashStaysBusy);
    // identity=ABCD is taken as four characters, while the second device's 0x01020304 is taken as
    // a number with its highest byte first, which puts 4 into identity[3].
    EXPECT_EQ('A', d.identity[0]);
    EXPECT_EQ(0x83, d.deviceCode);
    EXPECT_EQ(1, d.appVersionMajor);
    EXPECT_EQ(3, d.appVersionMinor);
    // `never` is kept as the largest 32-bit value, so there is no separate flag to look at.
    EXPECT_EQ(0xFFFFFFFFu, d.reenumerateMs);
    EXPECT_EQ(0, d.comebackIndex);
    EXPECT_EQ("", parsed.devices[1].serial);
    EXPECT_EQ(4, parsed.devices[1].identity[3]);
    // `erased` is kept as a major version of -1, which no version written as digits can give.
    EXPECT_EQ(-1, parsed.devices[1].appVersionMajor);
    ASSERT_EQ(2u, parsed.callFaults.size());
    EXPECT_EQ(sim::OpWrite, parsed.callFaults[0].op);
    EXPECT_EQ(2u, parsed.callFaults[0].times);
    // `fail queue 7` has no `times`, so the fault applies to one call.
    EXPECT_EQ(1u, parsed.callFaults[1].times);
    ASSERT_EQ(4u, parsed.replyFaults.size());
    EXPECT_EQ(sim::ReplyLate, parsed.replyFaults[2].fault);
    // The number after `late` goes into delayMs as it stands, in milliseconds.
    EXPECT_EQ(2500u, parsed.replyFaults[2].delayMs);
    ASSERT_EQ(2u, parsed.inboundFaults.size());
    EXPECT_EQ(sim::PacketPageProgram, parsed.inboundFaults[0].kind);
    EXPECT_EQ(3u, parsed.inboundFaults[0].nth);
    EXPECT_EQ(9u, parsed.inboundFaults[0].byte);
    EXPECT_EQ(sim::InboundSet, parsed.inboundFaults[0].change);
    EXPECT_EQ(0xFF, parsed.inboundFaults[0].mask);
    // Written as 02 in the text: a leading zero doesn't make a number octal.
    EXPECT_EQ(2u, parsed.inboundFaults[1].nth);
    // 257 is the highest byte offset the parser takes; the rejection table has 258 refused.
    EXPECT_EQ(257u, parsed.inboundFaults[1].byte);
    EXPECT_EQ(sim::InboundXor, parsed.inboundFaults[1].change);
    // 128 in decimal is 0x80, so this fault flips only the top bit of the byte.
    EXPECT_EQ(0x80, parsed.inboundFaults[1].mask);
    // Two `unplug` lines and one `plug` line share this list in the order of the text; plugBack
    // tells them apart.
    ASSERT_EQ(3u, parsed.unplugs.size());
    EXPECT_TRUE(parsed.unplugs[1].atPacket);
    EXPECT_EQ(sim::PacketWriteSignature, parsed.unplugs[1].kind);
    EXPECT_TRUE(parsed.unplugs[2].plugBack);
    ASSERT_EQ(2u, parsed.powerCuts.size());
    EXPECT_FALSE(parsed.powerCuts[0].atPacket);
    EXPECT_EQ(1500u, parsed.powerCuts[0].atMs);
    EXPECT_EQ(200u, parsed.powerCuts[0].offMs);
    EXPECT_TRUE(parsed.powerCuts[1].atPacket);
    EXPECT_EQ(sim::PacketChipErase, parsed.powerCuts[1].kind);
    // after-us counts microseconds, whereas at-ms and off-ms count milliseconds.
    EXPECT_EQ(3000u, parsed.powerCuts[1].afterUs);
    // This line gives no off-ms, so the default fills it in.
    EXPECT_EQ(sim::DefaultPowerOffMs, parsed.powerCuts[1].offMs);

    // The round trip compares the serializer's text with the text made from its own parse, not
    // with RichScenario, whose comment and spelling need not survive.
    const std::string text = sim::SerializeScenario(parsed);
    sim::Scenario again;
    ASSERT_TRUE(sim::ParseScenario(text, again, error)) << error << "\n" << text;
    EXPECT_EQ(text, sim::SerializeScenario(again));
    // Equal texts alone would not show a field that the serializer leaves out both times, so some
    // fields are also compared with the first parse.
    EXPECT_EQ(parsed.devices[0].product, again.devices[0].product);
    EXPECT_EQ(parsed.unplugs[1].nth, again.unplugs[1].nth);
    ASSERT_EQ(2u, again.inboundFaults.size());
    EXPECT_EQ(sim::InboundXor, again.inboundFaults[1].change);
    EXPECT_EQ(0x80, again.inboundFaults[1].mask);
}

// The description comes from the parser's own tables: every directive and
// device key the serializer writes is described, each at the start of a line.
// Each output path keeps the line it was given on, the last one when given
// twice, so that a refusal of the path can name its line.
TEST(Scenario, KeepsTheLineOfEachOutputPath) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("# paths\n"
                                   "log a.log\n"
                                   "\n"
                                   "record r.txt\n"
                                   "log b.log\n"
                                   "  mcu-flash-out m.bin\n"
                                   "device serial=ZQ01\n",
                                   parsed, error))
        << error;
    EXPECT_EQ("b.log", parsed.logPath);
    EXPECT_EQ(5u, parsed.logLine);
    // 0 means that no such line was given, as the first line of a text is 1.
    EXPECT_EQ(0u, parsed.flashOutLine);
    EXPECT_EQ(6u, parsed.mcuFlashOutLine);
    EXPECT_EQ(4u, parsed.recordLine);
}

// A scenario that does not parse still gives the log its last well-formed
// `log` line names, wherever the broken line is.
TEST(Scenario, FindsTheLogPathOfABrokenScenario) {
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {"log first.log\nbogus line\nlog \"second one.log\"\n", "second one.log"},
        {"\t log a.log\nlog two words\n", "a.log"},
        {"log a.log\nlog\n", "a.log"},
        {"device serial=ZQ01\nrecord r.txt\n", ""},
        {"logx b.log\n# log c.log\n", ""},
    };
    // The rows in turn: the last good line wins across a broken one, and loses its quotes; leading
    // blanks are allowed but two words are not a path; a bare `log` doesn't displace an earlier
    // path; a text without one gives an empty path; neither `logx` nor a commented line counts.
    for (const auto& c : cases) EXPECT_EQ(c.path, sim::ScenarioLogPath(c.text)) << c.text;
}

TEST(ScenarioFormat, DescribesEveryWordTheSerializerWrites) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(RichScenario, parsed, error)) << error;
    // The newline in front lets the search for "\n" plus a word also find a word on the very first
    // line, so a match is always at the start of a line.
    const std::string format = "\n" + sim::ScenarioFormat();
    std::istringstream lines(sim::SerializeScenario(parsed));
    std::string line;
    int described = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        // The blank after the word keeps a directive from matching a longer one that begins with
        // it.
        EXPECT_NE(std::string::npos, format.find("\n" + word + " ")) << word;
        ++described;
        // Only device lines go on to KEY=VALUE pairs; for the others the directive word is all
        // that is checked.
        if (word != "device") continue;
        while (words >> word) {
            // The key keeps its '=', so one key can't match the start of a longer one. A piece
            // without '=', such as the tail of a quoted value split at its blank, gives an empty
            // key, since npos + 1 wraps to 0.
            const std::string key = word.substr(0, word.find('=') + 1);
            EXPECT_NE(std::string::npos, format.find("\n  " + key)) << key;
            ++described;
        }
    }
    // Keeps the test from passing when the serializer wrote little or nothing and the loop had
    // hardly a word to check.
    EXPECT_GT(described, 20);
}

// sim/README.md shows the description as it stands.
TEST(ScenarioFormat, TheGuideShowsItAsItStands) {
    std::ifstream file(KIT_SIM_README);
    ASSERT_TRUE(file) << KIT_SIM_README;
    std::stringstream text;
    text << file.rdbuf();
    const std::string guide = text.str();
    // The heading is found first, so that the block taken is the first one after it and not an
    // earlier one in the guide.
    const size_t section = guide.find("## The scenario format");
    ASSERT_NE(std::string::npos, section);
    // The opening fence must be bare, with the newline right after the backticks; one with a
    // language name would be passed over.
    const size_t from = guide.find("```\n", section);
    ASSERT_NE(std::string::npos, from);
    const size_t to = guide.find("```\n", from + 4);
    ASSERT_NE(std::string::npos, to);
    // Both 4s are the length of the fence with its newline. The text between the fences has to
    // equal the description to the byte, so any change to the format needs the same change in the
    // guide.
    EXPECT_EQ(sim::ScenarioFormat(), guide.substr(from + 4, to - from - 4));
}

TEST(Scenario, WithoutDeviceLinesNoDeviceIsAttached) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("# nothing\n\n", parsed, error)) << error;
    EXPECT_TRUE(parsed.devices.empty());
    // The default scenario is something else than an empty text: it has one device.
    EXPECT_EQ(1u, sim::DefaultScenario().devices.size());
}

TEST(Scenario, ReplayNamesARecordingAndItsSlack) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("log device.log\nreplay \"C:/traces/one trace.txt\"\n", parsed, error)) << error;
    EXPECT_EQ("C:/traces/one trace.txt", parsed.replayPath);
    // Without slack-ms the slack is 20 ms. The `log` line beside it is fine, as a replay only
    // shuts out device and fault lines.
    EXPECT_EQ(20u, parsed.replaySlackMs);
    EXPECT_TRUE(parsed.devices.empty());
    // 3600000 ms, one hour, is the largest slack taken; the rejection table has 3600001 refused.
    ASSERT_TRUE(sim::ParseScenario("replay t.txt slack-ms=3600000\n", parsed, error)) << error;
    EXPECT_EQ(3600000u, parsed.replaySlackMs);
    sim::Scenario again;
    // The path and a slack other than the default must both survive being written out and read
    // back.
    ASSERT_TRUE(sim::ParseScenario(sim::SerializeScenario(parsed), again, error)) << error;
    EXPECT_EQ("t.txt", again.replayPath);
    EXPECT_EQ(3600000u, again.replaySlackMs);
}

struct Rejection {
    // A std::string, not a C string, because some rows have a NUL byte in the middle of the text.
    std::string text;
    // The whole message, compared for equality, so rewording an error in the parser means changing
    // its rows here.
    std::string error;
};

// googletest finds this overload through the type's namespace and uses it to show a row. It prints
// only the start of the error, because a row's text can run to more than a million characters.
void PrintTo(const Rejection& r, std::ostream* os) { *os << r.error.substr(0, 120); }

// `count` lines of `line`.
std::string Lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\n";
    return text;
}

class ScenarioRejection : public ::testing::TestWithParam<Rejection> {};

// Starts from a scenario that is visibly not empty, so that a parser storing values as it reads
// would be caught. In the first row a good `call-cost-us 1` comes before the bad line, and the 77
// must still be there afterwards.
TEST_P(ScenarioRejection, NamesTheLineAndTheReasonAndLeavesTheScenarioAlone) {
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.callCostUs = 77;
    std::string error;
    EXPECT_FALSE(sim::ParseScenario(GetParam().text, scenario, error));
    EXPECT_EQ(GetParam().error, error);
    EXPECT_EQ(77u, scenario.callCostUs);
    // Many rows have good device lines before the bad one; none of those devices may have been
    // added.
    EXPECT_EQ(1u, scenario.devices.size());
}

// Many rows sit just past a limit. 4294967296 is 2^32 and would wrap to 0 in 32 bits;
// 18446744073709551621 is 2^64 + 5 and would wrap to 5 in 64. Five flashes of 16M make 83886080
// bytes, over the 67108864 allowed. Fifteen plain devices and one of 16M make 79691776, which puts
// a plain device at 4194304 (4M). Quoted values are cut after 40 characters: "serial=" is 7, so 33
// of the S follow. NUL bytes are joined on as characters, because a C string would end at them.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioRejection,
    ::testing::Values(
        Rejection{"call-cost-us 1\nbogus 1\n", "line 2: unknown directive \"bogus\""},
        Rejection{"device colour=red\n", "line 1: unknown device key \"colour\""},
        Rejection{"device latency-us=-3\n", "line 1: bad value for latency-us: \"-3\""},
        Rejection{"device flash-size=32M\n", "line 1: bad value for flash-size: \"32M\""},
        Rejection{"device mode=sleeping\n", "line 1: bad value for mode: \"sleeping\""},
        Rejection{"device app-version=1\n", "line 1: bad value for app-version: \"1\""},
        Rejection{"device serial=\"ZQ01\n", "line 1: unterminated quoted text"},
        Rejection{"device nokey\n", "line 1: expected KEY=VALUE, got \"nokey\""},
        Rejection{"fail write 0\n", "line 1: bad call number \"0\" (a number from 1)"},
        Rejection{"fail jump 1\n", "line 1: expected: fail count|string|open|close|read|write|flush|queue K [times N]"},
        Rejection{"fail write 1 twice 2\n", "line 1: expected \"times N\" after the call number"},
        Rejection{"reply get-info 1 nocrc\n", "line 1: nocrc applies to write-half only"},
        Rejection{"reply get-info 1 late\n", "line 1: bad reply fault (wrong, none, nocrc or late MS)"},
        Rejection{"reply dance 1 wrong\n", "line 1: expected: reply KIND K wrong|none|nocrc|late MS"},
        Rejection{"tick-start\n", "line 1: tick-start takes one number"},
        Rejection{"inbound page-program 1 7 xor\n", "line 1: expected: inbound KIND K BYTE xor|set MASK"},
        Rejection{"inbound dance 1 7 xor 1\n", "line 1: expected: inbound KIND K BYTE xor|set MASK"},
        Rejection{"inbound page-program 0 7 xor 1\n", "line 1: bad packet number \"0\" (a number from 1)"},
        Rejection{"inbound write-half 1 258 xor 1\n", "line 1: bad byte offset \"258\" (0 to 257)"},
        Rejection{"inbound write-half 1 2 and 1\n", "line 1: bad change \"and\" (xor or set)"},
        Rejection{"inbound write-half 1 2 set 0\n", "line 1: bad mask \"0\" (1 to 255)"},
        Rejection{"inbound write-half 1 2 set 0x100\n", "line 1: bad mask \"0x100\" (1 to 255)"},
        Rejection{"inbound write-half 1 2 set 1\nreplay a.txt\n",
                  "line 2: a replay takes the place of device and fault lines"},
        Rejection{"device\n\nunplug 1 at-ms 5\n", "line 3: no device 1"},
        Rejection{"device\nplug 0 at-packet reset 1\n", "line 2: expected: plug D at-ms T"},
        Rejection{"replay\n", "line 1: expected: replay PATH [slack-ms=N]"},
        Rejection{"replay a.txt slack=5\n", "line 1: bad slack: \"slack=5\" (slack-ms=N, N at most 3600000)"},
        Rejection{"replay a.txt slack-ms=3600001\n", "line 1: bad slack: \"slack-ms=3600001\" (slack-ms=N, N at most 3600000)"},
        Rejection{"log x\nreplay a.txt\ndevice\n", "line 2: a replay takes the place of device and fault lines"},
        Rejection{"fail write 1\nreplay a.txt\n", "line 2: a replay takes the place of device and fault lines"},
        Rejection{"device\nunplug 0 at-packet dance 1\n",
                  "line 2: expected: unplug D at-ms T | unplug D at-packet KIND K"},
        Rejection{"power-cut at-ms\n",
                  "line 1: expected: power-cut at-ms T | power-cut at-packet KIND K, then after-us U, off-ms D"},
        Rejection{"power-cut at-packet dance 1\n",
                  "line 1: expected: power-cut at-ms T | power-cut at-packet KIND K, then after-us U, off-ms D"},
        Rejection{"power-cut at-packet reset 0\n", "line 1: bad packet number \"0\" (a number from 1)"},
        Rejection{"power-cut at-ms 5 after-us 3\n",
                  "line 1: bad power-cut option \"after-us\" (after-us U at a packet, off-ms D)"},
        Rejection{"power-cut at-ms 5 off-ms\n",
                  "line 1: bad power-cut option \"off-ms\" (after-us U at a packet, off-ms D)"},
        // Numbers: decimal or 0x-hexadecimal, nothing else, never past their field.
        Rejection{"device latency-us=0X10\n", "line 1: bad value for latency-us: \"0X10\""},
        Rejection{"device latency-us=0x\n", "line 1: bad value for latency-us: \"0x\""},
        Rejection{"device latency-us=+5\n", "line 1: bad value for latency-us: \"+5\""},
        Rejection{"device latency-us=5ms\n", "line 1: bad value for latency-us: \"5ms\""},
        Rejection{"device latency-us=4294967296\n", "line 1: bad value for latency-us: \"4294967296\""},
        Rejection{"device erase-ms=18446744073709551621\n",
                  "line 1: bad value for erase-ms: \"18446744073709551621\""},
        Rejection{"device device-code=0x100\n", "line 1: bad value for device-code: \"0x100\""},
        Rejection{"device flash-size=0\n", "line 1: bad value for flash-size: \"0\""},
        Rejection{"device flash-size=16777217\n", "line 1: bad value for flash-size: \"16777217\""},
        Rejection{"tick-start 0x100000000\n",
                  "line 1: tick-start \"0x100000000\" is out of range: at most 4294967295 (0xFFFFFFFF)"},
        Rejection{"tick-start 4294967296\n",
                  "line 1: tick-start \"4294967296\" is out of range: at most 4294967295 (0xFFFFFFFF)"},
        Rejection{"device\ntick-start 000099999999999999999999999\n",
                  "line 2: tick-start \"000099999999999999999999999\" is out of range: at most 4294967295 (0xFFFFFFFF)"},
        Rejection{"call-cost-us 0x1FFFFFFFF\n",
                  "line 1: call-cost-us \"0x1FFFFFFFF\" is out of range: at most 4294967295 (0xFFFFFFFF)"},
        Rejection{"tick-start 12ms\n", "line 1: tick-start takes one number"},
        Rejection{"tick-start 0x\n", "line 1: tick-start takes one number"},
        Rejection{"tick-start 1 2\n", "line 1: tick-start takes one number"},
        // A NUL byte ends a text read as a C string: refused wherever it stands.
        Rejection{std::string("device serial=ZQ01") + '\0' + "X\n", "line 1: a NUL byte inside \"serial=ZQ01\\0X\""},
        Rejection{std::string("device\nlog \"dev") + '\0' + "ice.log\"\n",
                  "line 2: a NUL byte inside \"dev\\0ice.log\""},
        Rejection{std::string("device product=\"ZQ \\") + '\0' + "\"\n", "line 1: a NUL byte inside \"product=ZQ \\0\""},
        Rejection{std::string(1, '\0') + "device\n", "line 1: a NUL byte inside \"\\0device\""},
        Rejection{std::string("device serial=") + std::string(50, 'S') + '\0' + "\n",
                  "line 1: a NUL byte inside \"serial=" + std::string(33, 'S') + "\"..."},
        // What a scenario may hold.
        Rejection{Lines("device", 17), "line 17: a scenario holds at most 16 devices"},
        Rejection{"# four of the largest flash fill the room\n" + Lines("device flash-size=16M", 5),
                  "line 6: the devices' flashes would hold 83886080 bytes together, more than 67108864 (64M)"},
        Rejection{Lines("device", 15) + "device flash-size=16M\n",
                  "line 16: the devices' flashes would hold 79691776 bytes together, more than 67108864 (64M)"},
        Rejection{"log " + std::string(1025, 'p') + "\n",
                  "line 1: log takes a path of at most 1024 characters, not \"" + std::string(40, 'p') + "\"..."},
        Rejection{"device\nmcu-flash-out " + std::string(5000, 'm') + "\n",
                  "line 2: mcu-flash-out takes a path of at most 1024 characters, not \"" + std::string(40, 'm') +
                      "\"..."},
        Rejection{"replay " + std::string(1025, 'r') + "\n",
                  "line 1: replay takes a path of at most 1024 characters, not \"" + std::string(40, 'r') + "\"..."},
        // A refused value is quoted cut short, control characters shown as '?'.
        Rejection{"device serial=" + std::string(1 << 20, 'S') + "\n",
                  "line 1: bad value for serial: \"" + std::string(40, 'S') + "\"..."},
        Rejection{"device product=\"a\tb\" " + std::string(100, 'c') + "=red\n",
                  "line 1: unknown device key \"" + std::string(40, 'c') + "\"..."},
        Rejection{std::string(300, 'z') + " 1\n", "line 1: unknown directive \"" + std::string(40, 'z') + "\"..."},
        Rejection{"device latency-us=1\x01" "2\n", "line 1: bad value for latency-us: \"1?2\""}));

// Numbers with leading zeros are decimal, as the format says; 0x is hexadecimal.
TEST(Scenario, NumbersAreDecimalOrHexadecimalNeverOctal) {
    sim::Scenario parsed;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("call-cost-us 0010\ntick-start 0xFFFFFFFF\n"
                                   "device latency-us=010 erase-ms=08 reset-ms=0x1F device-code=0x0081\n"
                                   "device flash-size=010K reenumerate-ms=000 comeback-index=09\n"
                                   "device flash-size=0x10K app-version=01.09\n",
                                   parsed, error))
        << error;
    // 0010 is ten; read as octal it would be 8.
    EXPECT_EQ(10u, parsed.callCostUs);
    // The largest value a tick-start can have; one more is refused in the table above.
    EXPECT_EQ(0xFFFFFFFFu, parsed.tickStart);
    ASSERT_EQ(3u, parsed.devices.size());
    EXPECT_EQ(10u, parsed.devices[0].latencyUs);
    // 08 is not even a valid octal number, so an octal reading would fail or stop at the 0.
    EXPECT_EQ(8u, parsed.devices[0].eraseMs);
    EXPECT_EQ(31u, parsed.devices[0].resetMs);
    EXPECT_EQ(0x81, parsed.devices[0].deviceCode);
    // The suffix works with either notation: 010K is 10 * 1024 = 10240, and 0x10K on the third
    // device is 16 * 1024 = 16384.
    EXPECT_EQ(10u * 1024, parsed.devices[1].flashSize);
    // Zero is a real delay here, distinct from `never`.
    EXPECT_EQ(0u, parsed.devices[1].reenumerateMs);
    EXPECT_EQ(9, parsed.devices[1].comebackIndex);
    EXPECT_EQ(16u * 1024, parsed.devices[2].flashSize);
    EXPECT_EQ(1, parsed.devices[2].appVersionMajor);
    // The minor version follows the same rule, so 09 is 9.
    EXPECT_EQ(9, parsed.devices[2].appVersionMinor);
}

// The most a scenario may hold is taken, and the world is built from it.
TEST(Scenario, TheMostAScenarioMayHoldIsTaken) {
    sim::Scenario parsed;
    std::string error;
    // 16 is the limit on the number of devices. With 4M each, as the table's sums show, they also
    // come to exactly the 64M of flash allowed.
    ASSERT_TRUE(sim::ParseScenario(Lines("device", 16), parsed, error)) << error;
    EXPECT_EQ(16u, parsed.devices.size());
    // Reaches two other limits at once: 4 * 16M is exactly 64M, and the path has exactly 1024
    // characters. One more of either is refused in the table.
    ASSERT_TRUE(sim::ParseScenario(Lines("device flash-size=16M", 4) + "log " + std::string(1024, 'p') + "\n",
                                   parsed, error))
        << error;
    // 4 and not 20: a successful parse replaces what the scenario held from the parse before.
    EXPECT_EQ(4u, parsed.devices.size());
    EXPECT_EQ(1024u, parsed.logPath.size());
}

}  // namespace
