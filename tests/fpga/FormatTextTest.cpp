/*
 * Checks formatted output against literal wide strings. One test walks a table whose entries each
 * hold a small function that formats into its own 80-character buffer, so a mismatch is reported
 * under the entry's name. The other reuses one larger buffer to pin down where long output is cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "FormatText.h"

namespace {

struct FormatCase {
    const char* name;
    std::wstring (*format)();
    std::wstring expected;
};

// The lambda captures nothing, which lets it convert to the plain function pointer in the table;
// arguments must therefore be constants, not locals.
#define FORMAT(...)                          \
    [] {                                     \
        wchar_t out[80];                     \
        FormatText(out, __VA_ARGS__);        \
        return std::wstring(out);            \
    }

const FormatCase Cases[] = {
    {"wide string", FORMAT(L"Input file %s not found", L"ZQ_201201222012.bin"),
     L"Input file ZQ_201201222012.bin not found"},
    {"wide character and percent", FORMAT(L"%c%%%c", L'\x263A', L'x'), L"\x263A%x"},
    {"progress number", FORMAT(L"Flash write:  %03.1f %c", 3.125, L'%'), L"Flash write:  3.1 %"},
    {"zero padding to width", FORMAT(L"[%03.1f]", 0.04), L"[0.0]"},
    {"wider zero padding", FORMAT(L"[%06.2f]", 2.5), L"[002.50]"},
    {"three digits", FORMAT(L"%03.1f", 99.96), L"100.0"},
    {"integers", FORMAT(L"%d|%5d|%-4d|%03d", -12, 42, 7, 5), L"-12|   42|7   |005"},
    {"string width and precision", FORMAT(L"[%6s][%-4s][%.2s]", L"ab", L"cd", L"efgh"), L"[    ab][cd  ][ef]"},
    {"unknown conversion kept", FORMAT(L"%q%d", 3), L"%q3"},
    {"lone percent at the end", FORMAT(L"50%"), L"50%"},
};

TEST(FormatText, Conversions) {
    for (const FormatCase& c : Cases) EXPECT_EQ(c.format(), c.expected) << c.name;
}

// Output that would not fit is cut at 79 characters; the rest of the buffer
// is never touched.
TEST(FormatText, CutsAt79Characters) {
    const std::wstring fifty(50, L'x');
    wchar_t out[81];
    for (wchar_t& c : out) c = L'#';
    FormatText(out, L"%s%s%d", fifty.c_str(), fifty.c_str(), 12345);
    EXPECT_EQ(std::wstring(out), std::wstring(79, L'x'));
    // Index 79 takes the terminator, so index 80 is the first element past it and must keep its
    // filler.
    EXPECT_EQ(out[80], L'#');

    // Two letters plus a field of 77 (74 zeros and 1.5) make 79.
    FormatText(out, L"%s%077.1f", L"ab", 1.5);
    EXPECT_EQ(std::wstring(out), L"ab" + std::wstring(74, L'0') + L"1.5") << "exactly 79 fits whole";

    // 50 + 29 characters fill the limit, so only the exclamation mark is dropped.
    FormatText(out, L"%s%s!", fifty.c_str(), std::wstring(29, L'y').c_str());
    EXPECT_EQ(std::wstring(out).size(), 79u);
    EXPECT_EQ(out[78], L'y');
}

}  // namespace
