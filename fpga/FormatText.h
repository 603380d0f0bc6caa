// printf-style formatting of wide text into an 80-character buffer.
#ifndef KIT_FORMAT_TEXT_H
#define KIT_FORMAT_TEXT_H

#include <wchar.h>

// Size of FormatText's output buffer, the terminating NUL included.
static const int FormatTextSize = 80;

// Formats `format` with its arguments into `out` and NUL-terminates it.
// Conversions: %s (wide string), %c (wide character), %d (int), %f (double)
// with flags, width and precision, and %%. Output beyond 79 characters is
// cut off; nothing is written past the buffer. The same on every platform,
// unlike swprintf, whose %s differs between C runtimes.
void FormatText(wchar_t out[80], const wchar_t* format, ...);

#endif
