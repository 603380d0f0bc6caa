// make_fpga_image [--size N] OUTPUT
//
// N, decimal or 0x-hexadecimal, from 1 to 16777216: the sizes Brannic takes.
//
// Writes a deterministic sample raw FPGA configuration image that looks like
// a bitstream: dummy words, bus-width pattern and sync word, a short text
// block and a table holding every byte value, then configuration frames
// (type-2 write header, pseudo-random frame words with runs of zeros, a
// frame CRC) and a desync trailer. The default size, 1 MiB + 5 bytes, leaves
// a short last 32-byte chunk. The same size always gives the same bytes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ToolCommon.h"

namespace {

const uint64_t DefaultSize = (1u << 20) + 5;
// Brannic refuses an empty image and one larger than its 16 MiB flash.
const uint64_t LargestSize = 16u << 20;
const uint32_t FrameWords = 101;

const char* const UsageText =
    "usage: make_fpga_image [--size N] OUTPUT\n"
    "  N: the image's size in bytes, decimal or 0x-hexadecimal, 1 to 16777216 (default 1048581)\n"
    "  OUTPUT: the raw image, written whole or not at all\n";

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word >> 24));
    out.push_back(static_cast<uint8_t>(word >> 16));
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
}

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> Header() {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) PutWord(out, 0xFFFFFFFFu);
    PutWord(out, 0x000000BBu);  // bus width detection
    PutWord(out, 0x11220044u);
    PutWord(out, 0xFFFFFFFFu);
    PutWord(out, 0xFFFFFFFFu);
    PutWord(out, 0xAA995566u);  // sync word
    // Design identification text, CR LF and the hex digits among it.
    const char* text = "ZQ sample configuration 201201222012\r\n:0123456789ABCDEF\n";
    PutWord(out, 0x30018001u);  // write to the ID register
    out.insert(out.end(), text, text + strlen(text));
    while (out.size() % 4 != 0) out.push_back(0x20);
    // An initialisation table that holds every byte value once.
    PutWord(out, 0x30004000u | 64u);
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> Trailer() {
    std::vector<uint8_t> out;
    PutWord(out, 0x30008001u);  // command register
    PutWord(out, 0x0000000Du);  // desync
    for (int i = 0; i < 4; ++i) PutWord(out, 0x20000000u);  // no-ops
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("make_fpga_image");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {{"--size", true}}, 1, line);
    if (status >= 0) return status;
    uint64_t size = DefaultSize;
    const std::string* sizeText = line.Value("--size");
    if (sizeText && !tool::ParseNumber(*sizeText, true, 1, LargestSize, size))
        return tool::Refuse("--size takes a number of bytes from 1 to 16777216 (decimal or 0x-hexadecimal), not " +
                            tool::Quote(*sizeText));

    std::vector<uint8_t> image = Header();
    std::vector<uint8_t> trailer = Trailer();
    const size_t headerSize = image.size();
    uint32_t random = 0x2012D5C1u;
    uint32_t frame = 0;
    while (image.size() + trailer.size() < size) {
        PutWord(image, 0x50000000u | FrameWords);  // type-2 write of one frame
        size_t start = image.size();
        for (uint32_t w = 0; w < FrameWords; ++w) {
            uint32_t r = NextRandom(random);
            // Unused logic leaves most of a frame zero.
            PutWord(image, (r & 0x7u) < 3 ? NextRandom(random) : 0u);
        }
        PutWord(image, Crc32(image.data() + start, image.size() - start) ^ frame++);
    }
    if (image.size() + trailer.size() > size) {
        // Cut the last frame so the trailer ends the image; an image too
        // small for that is header and trailer cut at its size.
        size_t keep = size > trailer.size() ? static_cast<size_t>(size - trailer.size()) : 0;
        image.resize(keep > headerSize ? keep : headerSize);
    }
    image.insert(image.end(), trailer.begin(), trailer.end());
    image.resize(static_cast<size_t>(size));

    return tool::WriteOutputOf(line.operands[0], image.data(), image.size(), {});
}
