// scramble [--restore] INPUT OUTPUT
//
// Turns a raw flash image into the stored form that the programs restore
// with their descrambler (the inverse of the table in DeviceConstants.h),
// or, with --restore, a stored image back into its raw form.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "DeviceConstants.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: scramble [--restore] INPUT OUTPUT\n");
    return 2;
}

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

bool WriteWhole(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool restore = false;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--restore") == 0)
            restore = true;
        else if (argv[i][0] == '-' && argv[i][1] != 0)
            return Usage();
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 2) return Usage();

    // Byte map for the chosen direction; bytes outside the table pass unchanged.
    uint8_t map[256];
    for (int b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
    for (const DescramblerPair& pair : DescramblerTable) {
        if (restore)
            map[pair.stored] = pair.restored;
        else
            map[pair.restored] = pair.stored;
    }

    std::vector<uint8_t> bytes;
    errno = 0;
    if (!ReadWhole(paths[0], bytes)) {
        fprintf(stderr, "scramble: cannot read %s: %s\n", paths[0], errno ? strerror(errno) : "read error");
        return 1;
    }
    for (uint8_t& b : bytes) b = map[b];
    errno = 0;
    if (!WriteWhole(paths[1], bytes)) {
        fprintf(stderr, "scramble: cannot write %s: %s\n", paths[1], errno ? strerror(errno) : "write error");
        return 1;
    }
    return 0;
}
