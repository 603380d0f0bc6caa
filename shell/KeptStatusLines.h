// The last text drawn on each StatusLine, kept so that the window draws both
// lines again whenever it is repainted (a minimise and restore, a resize):
// the warning not to turn the power off must not vanish while the device is
// being changed. The worker's thread draws a new text, the window thread
// repaints; each draws under the one lock that guards the texts, so that a
// repaint never puts an older text over a newer one. Portable, so that the
// native tests can run it under the thread sanitizer.
#ifndef KIT_SHELL_KEPT_STATUS_LINES_H
#define KIT_SHELL_KEPT_STATUS_LINES_H

#include "Services.h"

// The most characters of a line kept and drawn; a longer text is cut there.
static const int KeptStatusTextLimit = 128;

// Draws `count` characters of `text` on `line`; `context` is the caller's.
typedef void (*StatusLineDrawer)(StatusLine line, const wchar_t* text, int count, void* context);

// Keeps `count` characters of `text` (count -1: the whole text) as the
// line's text and draws them with `draw`, under the lock.
void KeepAndDrawStatusText(StatusLine line, const wchar_t* text, int count, StatusLineDrawer draw, void* context);
// Draws the kept text of each line that has one, upper line first, under the lock.
void DrawKeptStatusTexts(StatusLineDrawer draw, void* context);
// Forgets both texts (for tests).
void ForgetKeptStatusTexts();

#endif
