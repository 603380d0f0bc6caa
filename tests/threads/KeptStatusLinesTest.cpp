// The status lines the window keeps and draws again on every repaint: the
// worker's thread draws new texts while the window thread repaints, and the
// screen never goes back to an older text than one already drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KeptStatusLines.h"

namespace {

// What a window would show: each line's text, written only by the drawer,
// which runs under the kept texts' lock (the sanitizer sees a race if not).
struct Screen {
    std::wstring line[2];
    int draws = 0;
    // For the threaded case: the number each text ends in must never go
    // down on a line, and how often it did.
    bool numbered = false;
    int last[2] = {-1, -1};
    int wentBack = 0;
};

void DrawOnScreen(StatusLine line, const wchar_t* text, int count, void* context) {
    Screen& screen = *static_cast<Screen*>(context);
    const int at = line == UpperStatusLine ? 0 : 1;
    screen.line[at].assign(text, (size_t)count);
    ++screen.draws;
    if (!screen.numbered) return;
    const int number = std::stoi(screen.line[at].substr(screen.line[at].rfind(L' ') + 1));
    if (number < screen.last[at]) ++screen.wentBack;
    screen.last[at] = number;
}

class KeptStatusLines : public ::testing::Test {
protected:
    void SetUp() override { ForgetKeptStatusTexts(); }
    void TearDown() override { ForgetKeptStatusTexts(); }
};

TEST_F(KeptStatusLines, ARepaintDrawsEachLineAsLastDrawn) {
    Screen screen;
    DrawKeptStatusTexts(DrawOnScreen, &screen);
    EXPECT_EQ(0, screen.draws) << "a repaint before any text drew something";

    struct Step {
        StatusLine line;
        const wchar_t* text;
        int count;
        const wchar_t* upper;  // both lines a repaint then draws
        const wchar_t* lower;
    };
    const std::wstring padded = std::wstring(L"Do NOT turn power OFF") + std::wstring(12, L' ');
    const Step steps[] = {
        {UpperStatusLine, L"Updating Firmware                ", -1, L"Updating Firmware                ", nullptr},
        {LowerStatusLine, padded.c_str(), 33, L"Updating Firmware                ", padded.c_str()},
        // The count given, not the text's length; the lower line stays.
        {UpperStatusLine, L"Chip Erase started...XXXX", 21, L"Chip Erase started...", padded.c_str()},
        {UpperStatusLine, L"Flash write:  50 %", -1, L"Flash write:  50 %", padded.c_str()},
    };
    for (const Step& step : steps) {
        Screen drawnNow;
        KeepAndDrawStatusText(step.line, step.text, step.count, DrawOnScreen, &drawnNow);
        EXPECT_EQ(1, drawnNow.draws);
        Screen repainted;
        DrawKeptStatusTexts(DrawOnScreen, &repainted);
        EXPECT_EQ(step.upper, repainted.line[0]);
        EXPECT_EQ(step.lower ? std::wstring(step.lower) : std::wstring(), repainted.line[1]);
        EXPECT_EQ(step.lower ? 2 : 1, repainted.draws);
        // The worker's own drawing and the repaint draw the same characters.
        EXPECT_EQ(drawnNow.line[step.line == UpperStatusLine ? 0 : 1],
                  repainted.line[step.line == UpperStatusLine ? 0 : 1]);
    }
}

TEST_F(KeptStatusLines, ATextLongerThanTheLimitIsCutAlike) {
    const std::wstring longText(KeptStatusTextLimit + 40, L'x');
    Screen drawnNow, repainted;
    KeepAndDrawStatusText(LowerStatusLine, longText.c_str(), -1, DrawOnScreen, &drawnNow);
    DrawKeptStatusTexts(DrawOnScreen, &repainted);
    EXPECT_EQ(std::wstring(KeptStatusTextLimit, L'x'), drawnNow.line[1]);
    EXPECT_EQ(drawnNow.line[1], repainted.line[1]);
}

// A worker draws numbered texts on both lines while the window thread
// repaints; neither waits for the other. Every drawing of a line shows a
// number at least as high as the one before it (a repaint that read a text
// before the worker kept a newer one and drew it after the worker's drawing
// would go back), and the screen ends with the last texts.
TEST_F(KeptStatusLines, ARepaintNeverPutsAnOlderTextOverANewerOne) {
    Screen screen;
    screen.numbered = true;
    const int texts = 20000;
    std::atomic<bool> workerStarted(false);
    std::atomic<bool> workerDone(false);
    std::thread worker([&] {
        workerStarted.store(true);
        for (int i = 0; i < texts; ++i) {
            const std::wstring text = L"Flash write " + std::to_wstring(i);
            KeepAndDrawStatusText(i % 2 ? LowerStatusLine : UpperStatusLine, text.c_str(), -1, DrawOnScreen,
                                  &screen);
        }
        workerDone.store(true);
    });
    std::thread window([&] {
        // The repaints begin once the worker has begun; they go on until it has ended, and once more after.
        while (!workerStarted.load()) std::this_thread::yield();
        while (!workerDone.load()) DrawKeptStatusTexts(DrawOnScreen, &screen);
        DrawKeptStatusTexts(DrawOnScreen, &screen);
    });
    worker.join();
    window.join();
    EXPECT_EQ(0, screen.wentBack);
    EXPECT_EQ(L"Flash write " + std::to_wstring(texts - 2), screen.line[0]);
    EXPECT_EQ(L"Flash write " + std::to_wstring(texts - 1), screen.line[1]);
    EXPECT_GT(screen.draws, texts);
}

}  // namespace
