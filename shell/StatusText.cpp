// Shared by both programs and every binding of the services.
#include "Services.h"

void DrawPaddedStatusLine(StatusLine line, const wchar_t* text, int width) {
    wchar_t padded[128];
    if (width > 127) width = 127;
    int i = 0;
    for (; i < width && text[i] != 0; ++i) padded[i] = text[i];
    for (; i < width; ++i) padded[i] = L' ';
    padded[width] = 0;
    DrawStatusLine(line, padded, width);
}
