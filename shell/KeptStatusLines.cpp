/*
 * Stores a copy of each status line's text and hands it to a caller's drawing function, for new
 * texts and repaints alike. Storing and drawing happen in one hold of LinesLock, so the two cannot
 * interleave between threads.
 */
#include "KeptStatusLines.h"

#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

namespace {

struct KeptLine {
    bool kept;
    int count;
    // Not null-terminated: a text of 128 characters fills it, and count alone tells its end.
    wchar_t text[KeptStatusTextLimit];
};

KeptLine Lines[2];

// Held while a text is kept and drawn, and while both are drawn again.
#ifdef _WIN32
SRWLOCK LinesLock = SRWLOCK_INIT;
struct Held {
    Held() { AcquireSRWLockExclusive(&LinesLock); }
    ~Held() { ReleaseSRWLockExclusive(&LinesLock); }
};
#else
std::mutex LinesLock;
struct Held {
    std::lock_guard<std::mutex> guard{LinesLock};
};
#endif

}  // namespace

void KeepAndDrawStatusText(StatusLine line, const wchar_t* text, int count, StatusLineDrawer draw, void* context) {
    if (count < 0) count = (int)wcslen(text);
    if (count > KeptStatusTextLimit) count = KeptStatusTextLimit;
    Held held;
    KeptLine& kept = Lines[line == UpperStatusLine ? 0 : 1];
    wmemcpy(kept.text, text, (size_t)count);
    kept.count = count;
    kept.kept = true;
    // Runs with the lock held, which is not recursive: a drawer that called back into these
    // functions would deadlock.
    draw(line, kept.text, kept.count, context);
}

void DrawKeptStatusTexts(StatusLineDrawer draw, void* context) {
    Held held;
    if (Lines[0].kept) draw(UpperStatusLine, Lines[0].text, Lines[0].count, context);
    if (Lines[1].kept) draw(LowerStatusLine, Lines[1].text, Lines[1].count, context);
}

void ForgetKeptStatusTexts() {
    Held held;
    Lines[0].kept = false;
    Lines[1].kept = false;
}
