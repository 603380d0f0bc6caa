/*
 * Walks the format once, copying plain characters and parsing each % sequence into a Field that
 * steers its output. Strings and characters are padded here, while numbers go through a narrow
 * spec rebuilt for snprintf, whose result is widened again. All output passes through Put, which
 * enforces the buffer limit, so no other code checks for room. Arguments are taken in format
 * order, and their types must match the conversions.
 */
#include "FormatText.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

const int LastCharacter = FormatTextSize - 1;
const int LargestField = 100;  // widths and precisions are clamped to this

// length counts the characters stored, not those asked for, and stays at or below 79, which leaves
// a slot for the NUL.
struct Output {
    wchar_t* text;
    int length;
};

void Put(Output* out, wchar_t c) {
    if (out->length < LastCharacter) out->text[out->length++] = c;
}

void PutBlanks(Output* out, int count, wchar_t blank) {
    for (int i = 0; i < count; ++i) Put(out, blank);
}

// -1 has to stay distinct from 0: "%.0f" prints no decimals, while "%f" gets snprintf's default of
// six.
struct Field {
    bool leftAlign;
    bool zeroPad;
    bool plusSign;
    bool blankSign;
    bool alternate;
    int width;      // -1: none
    int precision;  // -1: none
};

// Puts `count` characters of `text` into a field of the given width.
void PutJustified(Output* out, const Field& field, const wchar_t* text, int count) {
    // A width of -1 or one below count gives no padding; text is never shortened here. The zero
    // flag has no effect, as the padding is always blanks.
    int padding = field.width > count ? field.width - count : 0;
    if (!field.leftAlign) PutBlanks(out, padding, L' ');
    for (int i = 0; i < count; ++i) Put(out, text[i]);
    if (field.leftAlign) PutBlanks(out, padding, L' ');
}

// Builds the narrow conversion "%[flags][width][.precision]<conversion>".
void NarrowSpec(char spec[32], const Field& field, char conversion) {
    // The longest spec, five flags and "100.100f" after the percent sign, takes 14 characters and
    // the NUL, well within 32.
    int n = 0;
    spec[n++] = '%';
    if (field.leftAlign) spec[n++] = '-';
    if (field.zeroPad) spec[n++] = '0';
    if (field.plusSign) spec[n++] = '+';
    if (field.blankSign) spec[n++] = ' ';
    if (field.alternate) spec[n++] = '#';
    spec[n] = 0;
    size_t rest = static_cast<size_t>(32 - n);
    if (field.width >= 0 && field.precision >= 0)
        snprintf(spec + n, rest, "%d.%d%c", field.width, field.precision, conversion);
    else if (field.width >= 0)
        snprintf(spec + n, rest, "%d%c", field.width, conversion);
    else if (field.precision >= 0)
        snprintf(spec + n, rest, ".%d%c", field.precision, conversion);
    else
        snprintf(spec + n, rest, "%c", conversion);
}

void PutNarrow(Output* out, const char* text) {
    // Going through unsigned char keeps a byte above 127 from turning into a negative value when
    // widened.
    for (int i = 0; text[i] != 0; ++i) Put(out, static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
}

int ReadNumber(const wchar_t** p) {
    int value = 0;
    while (**p >= L'0' && **p <= L'9') {
        // Digits past the limit are still consumed but no longer added, so value cannot overflow:
        // "12345" stops at 123 and returns 100. Without digits the result is 0, so "%.f" means
        // precision 0.
        if (value < LargestField) value = value * 10 + (**p - L'0');
        ++*p;
    }
    return value > LargestField ? LargestField : value;
}

}  // namespace

void FormatText(wchar_t out[80], const wchar_t* format, ...) {
    Output output = {out, 0};
    va_list args;
    va_start(args, format);
    const wchar_t* p = format;
    while (*p != 0) {
        if (*p != L'%') {
            Put(&output, *p++);
            continue;
        }
        const wchar_t* conversionStart = p;
        ++p;
        Field field = {false, false, false, false, false, -1, -1};
        for (;; ++p) {
            if (*p == L'-') field.leftAlign = true;
            else if (*p == L'0') field.zeroPad = true;
            else if (*p == L'+') field.plusSign = true;
            else if (*p == L' ') field.blankSign = true;
            else if (*p == L'#') field.alternate = true;
            else break;
        }
        // Leading zeros were already taken as flags: "%05d" gives zeroPad and width 5.
        if (*p >= L'0' && *p <= L'9') field.width = ReadNumber(&p);
        if (*p == L'.') {
            ++p;
            field.precision = ReadNumber(&p);
        }
        // Length modifiers change nothing here: %s is always wide.
        while (*p == L'l' || *p == L'h') ++p;

        wchar_t conversion = *p;
        // A format that ends inside a sequence must not be stepped past its NUL; the default case
        // then copies the fragment and the loop ends.
        if (conversion != 0) ++p;
        switch (conversion) {
        case L'%':
            Put(&output, L'%');
            break;
        case L's': {
            const wchar_t* text = va_arg(args, const wchar_t*);
            if (text == 0) text = L"(null)";
            int count = 0;
            while (text[count] != 0 && (field.precision < 0 || count < field.precision)) ++count;
            PutJustified(&output, field, text, count);
            break;
        }
        case L'c': {
            // A wide character is passed promoted to int on every platform.
            wchar_t c = static_cast<wchar_t>(va_arg(args, int));
            PutJustified(&output, field, &c, 1);
            break;
        }
        case L'd':
        case L'i': {
            char spec[32];
            char number[128];
            NarrowSpec(spec, field, 'd');
            // Even "%ld" takes an int from the arguments, since the modifier was skipped.
            snprintf(number, sizeof number, spec, va_arg(args, int));
            PutNarrow(&output, number);
            break;
        }
        case L'f': {
            char spec[32];
            char number[128];
            NarrowSpec(spec, field, 'f');
            // Very large values are cut at 127 characters, still more than the output can hold.
            // 3.14159 under "%08.3f" becomes "0003.142".
            snprintf(number, sizeof number, spec, va_arg(args, double));
            PutNarrow(&output, number);
            break;
        }
        // No argument is consumed here, so the next known conversion takes the one passed for this
        // sequence.
        default:
            // Not a conversion this formatter knows: copy it as written.
            for (const wchar_t* q = conversionStart; q < p; ++q) Put(&output, *q);
            break;
        }
    }
    va_end(args);
    out[output.length] = 0;
}
