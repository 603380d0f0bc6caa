/*
 * Draws a chip-and-arrow picture from formulas and packs it at several sizes and colour depths
 * into one icon file held in memory. BuildIconFile encodes each standard format through
 * EncodeImage, which has Draw render the picture at that size, so small images are drawn afresh
 * and not scaled down. Draw in turn asks Sample for the colour at points in unit coordinates. The
 * functions share no mutable state, so the same picture gives the same bytes.
 */
#include "IconWriter.h"

#include <math.h>

namespace icon {
namespace {

// Low byte first, as the icon format needs whatever the host's byte order; bits above the
// sixteenth are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Distance of the point (x, y) from a rounded rectangle's inside; <= 0 inside.
double RoundedBox(double x, double y, double cx, double cy, double hw, double hh, double radius) {
    // Measured from the box shrunk by the radius, so that taking the radius off at the end rounds
    // the corners. For the chip at x = 0.82, y = 0.52: dx = 0.32 - 0.26 = 0.06, dy = -0.30, and
    // the result is 0.06 + 0 - 0.06 = 0, on the edge.
    double dx = fabs(x - cx) - (hw - radius);
    double dy = fabs(y - cy) - (hh - radius);
    double ox = dx > 0 ? dx : 0;
    double oy = dy > 0 ? dy : 0;
    double inside = dx > dy ? dx : dy;
    if (inside > 0) inside = 0;
    return sqrt(ox * ox + oy * oy) + inside - radius;
}

// The picture in unit coordinates (0..1 both ways): a chip with pins, and an
// arrow pointing down into it, the accent colour telling the programs apart.
Rgba Sample(Picture picture, double x, double y) {
    const Rgba clear = {0, 0, 0, 0};
    const Rgba pin = {192, 192, 192, 255};
    const Rgba body = {40, 40, 48, 255};
    const Rgba accent = picture == BrannicPicture ? Rgba{255, 160, 0, 255} : Rgba{0, 176, 240, 255};
    const Rgba arrow = {255, 255, 255, 255};

    // Arrow: shaft and head, centred, over the upper part of the chip.
    bool shaft = fabs(x - 0.5) < 0.08 && y > 0.22 && y < 0.52;
    // The half-width shrinks from 0.22 at y = 0.52, where the shaft ends, to nothing at the tip, y
    // = 0.74.
    bool head = y >= 0.52 && y < 0.74 && fabs(x - 0.5) < (0.74 - y) * 1.0;
    if (shaft || head) return arrow;

    // The chip spans 0.18 to 0.82 across and 0.16 to 0.88 down; the pins below end at those side
    // edges, so moving one means moving the other.
    double chip = RoundedBox(x, y, 0.5, 0.52, 0.32, 0.36, 0.06);
    if (chip <= 0) {
        // An accent band at the top of the chip.
        if (y < 0.28) return accent;
        return body;
    }
    // Pins on the left and right sides.
    bool pinRow = false;
    for (int i = 0; i < 4; ++i) {
        double py = 0.3 + i * 0.15;
        if (fabs(y - py) < 0.035) pinRow = true;
    }
    if (pinRow && ((x > 0.06 && x < 0.18) || (x > 0.82 && x < 0.94))) return pin;
    return clear;
}

// The 16 colours of the standard Windows palette.
const Rgba Palette16[16] = {
    {0, 0, 0, 255},       {128, 0, 0, 255},   {0, 128, 0, 255},   {128, 128, 0, 255},
    {0, 0, 128, 255},     {128, 0, 128, 255}, {0, 128, 128, 255}, {192, 192, 192, 255},
    {128, 128, 128, 255}, {255, 0, 0, 255},   {0, 255, 0, 255},   {255, 255, 0, 255},
    {0, 0, 255, 255},     {255, 0, 255, 255}, {0, 255, 255, 255}, {255, 255, 255, 255},
};

std::vector<Rgba> Palette(int bitsPerPixel) {
    std::vector<Rgba> palette;
    if (bitsPerPixel == 4) return std::vector<Rgba>(Palette16, Palette16 + 16);
    // 6 x 6 x 6 colour cube, then a grey ramp up to 256 entries.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(Rgba{uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 255});
    while (palette.size() < 256) {
        // The cube fills entries 0 to 215, so the ramp has 40 steps: entry 216 gives 0, 217 gives
        // 6 and 255 gives 255.
        uint8_t level = uint8_t((palette.size() - 216) * 255 / 39);
        palette.push_back(Rgba{level, level, level, 255});
    }
    return palette;
}

// Linear search by squared RGB distance, ignoring alpha; on a tie the lower index wins, and -1
// marks that nothing has been measured yet.
int Nearest(const std::vector<Rgba>& palette, Rgba colour) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = long(palette[i].r) - colour.r;
        long dg = long(palette[i].g) - colour.g;
        long db = long(palette[i].b) - colour.b;
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

// Bitmap rows are padded to whole 32-bit words: 48 pixels at 1 bit give (48 + 31) / 32 = 2 words,
// 8 bytes.
int RowBytes(int size, int bitsPerPixel) { return ((size * bitsPerPixel + 31) / 32) * 4; }

// One image as stored in the file: header, palette, colour bits, mask bits.
std::vector<uint8_t> EncodeImage(Picture picture, ImageFormat format) {
    const int size = format.size;
    const int bits = format.bitsPerPixel;
    std::vector<Rgba> pixels = Draw(picture, size);
    std::vector<Rgba> palette;
    if (bits != 32) palette = Palette(bits);

    std::vector<uint8_t> out;
    const int colourRow = RowBytes(size, bits);
    const int maskRow = RowBytes(size, 1);
    Put32(out, 40);
    Put32(out, uint32_t(size));
    Put32(out, uint32_t(size * 2));  // colour bits and mask together
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, 0);
    Put32(out, uint32_t((colourRow + maskRow) * size));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(palette.size()));
    Put32(out, 0);
    for (size_t i = 0; i < palette.size(); ++i) {
        out.push_back(palette[i].b);
        out.push_back(palette[i].g);
        out.push_back(palette[i].r);
        out.push_back(0);
    }
    // Rows are stored bottom to top.
    for (int row = size - 1; row >= 0; --row) {
        std::vector<uint8_t> line(size_t(colourRow), 0);
        for (int x = 0; x < size; ++x) {
            Rgba p = pixels[size_t(row * size + x)];
            if (bits == 32) {
                line[size_t(x * 4 + 0)] = p.b;
                line[size_t(x * 4 + 1)] = p.g;
                line[size_t(x * 4 + 2)] = p.r;
                line[size_t(x * 4 + 3)] = p.a;
                continue;
            }
            // Index 0 is black in both palettes, which leaves the background unchanged where the
            // mask marks a pixel transparent. The threshold must match the one in the mask loop
            // below.
            int index = p.a < 128 ? 0 : Nearest(palette, p);
            if (bits == 8) {
                line[size_t(x)] = uint8_t(index);
            } else {
                // Two pixels share a byte, the left one in the high half; the OR relies on the row
                // starting zeroed.
                line[size_t(x / 2)] |= uint8_t(x % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    for (int row = size - 1; row >= 0; --row) {
        std::vector<uint8_t> line(size_t(maskRow), 0);
        for (int x = 0; x < size; ++x) {
            // A set bit means transparent, the leftmost pixel in the top bit. Alpha here is 0, 63,
            // 127, 191 or 255, so a pixel needs three of its four samples covered to stay visible.
            if (pixels[size_t(row * size + x)].a < 128) line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

}  // namespace

std::vector<Rgba> Draw(Picture picture, int size) {
    // Four samples per pixel smooth the edges; alpha is their coverage.
    std::vector<Rgba> pixels;
    pixels.reserve(size_t(size * size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned r = 0, g = 0, b = 0, a = 0;
            for (int s = 0; s < 4; ++s) {
                // The samples sit at 0.25 and 0.75 of the pixel in each direction, in a 2 x 2
                // grid.
                double sx = (x + 0.25 + 0.5 * (s % 2)) / size;
                double sy = (y + 0.25 + 0.5 * (s / 2)) / size;
                Rgba c = Sample(picture, sx, sy);
                // Colours are weighted by alpha so that clear samples, stored as black, don't
                // darken the edges.
                r += c.r * c.a;
                g += c.g * c.a;
                b += c.b * c.a;
                a += c.a;
            }
            Rgba p = {0, 0, 0, uint8_t(a / 4)};
            // Dividing by the summed alpha undoes the weighting; a wholly clear pixel would divide
            // by zero and stays all zero.
            if (a > 0) {
                p.r = uint8_t(r / a);
                p.g = uint8_t(g / a);
                p.b = uint8_t(b / a);
            }
            pixels.push_back(p);
        }
    }
    return pixels;
}

std::vector<ImageFormat> StandardFormats() {
    return {{32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};
}

std::vector<uint8_t> BuildIconFile(Picture picture) {
    std::vector<ImageFormat> formats = StandardFormats();
    std::vector<std::vector<uint8_t>> images;
    // Encoded before the directory is written, since its entries need the image sizes.
    for (size_t i = 0; i < formats.size(); ++i) images.push_back(EncodeImage(picture, formats[i]));

    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, uint32_t(formats.size()));
    // The first image follows the 6-byte header and eight 16-byte entries, at offset 134.
    uint32_t offset = uint32_t(6 + 16 * formats.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        out.push_back(uint8_t(formats[i].size));
        out.push_back(uint8_t(formats[i].size));
        // The colour count is one byte, so 256 colours can't be stored and 0 stands for 8 bits and
        // more.
        out.push_back(formats[i].bitsPerPixel == 4 ? 16 : 0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, uint32_t(formats[i].bitsPerPixel));
        Put32(out, uint32_t(images[i].size()));
        Put32(out, offset);
        offset += uint32_t(images[i].size());
    }
    // Must keep the order of the directory, whose offsets were summed in it.
    for (size_t i = 0; i < images.size(); ++i) out.insert(out.end(), images[i].begin(), images[i].end());
    return out;
}

// Matches the exact lower-case name; otherwise `picture` is left unset.
bool ParsePicture(const std::string& name, Picture& picture) {
    if (name == "brannic") {
        picture = BrannicPicture;
        return true;
    }
    if (name == "zelvane") {
        picture = ZelvanePicture;
        return true;
    }
    return false;
}

}  // namespace icon
