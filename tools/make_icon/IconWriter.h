// Draws the programs' icon pictures in code and writes them as a Windows .ico
// file holding eight images: 32x32 and 16x16 in 16 colours; 48x48, 32x32 and
// 16x16 in 256 colours and in 32-bit colour.
#ifndef KIT_TOOLS_ICON_WRITER_H
#define KIT_TOOLS_ICON_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace icon {

enum Picture { BrannicPicture, ZelvanePicture };

struct Rgba {
    uint8_t r, g, b, a;
};

// The picture at `size` x `size` pixels, rows top to bottom.
std::vector<Rgba> Draw(Picture picture, int size);

struct ImageFormat {
    int size;
    int bitsPerPixel;  // 4, 8 or 32
};

// The eight images every icon carries, in the order they are stored.
std::vector<ImageFormat> StandardFormats();

// The whole .ico file for `picture`.
std::vector<uint8_t> BuildIconFile(Picture picture);

bool ParsePicture(const std::string& name, Picture& picture);

}  // namespace icon

#endif
