// make_icon PICTURE OUT.ico: writes the icon of one program (brannic, zelvane).
#include <stdio.h>

#include "IconWriter.h"

int main(int argc, char** argv) {
    icon::Picture picture;
    if (argc != 3 || !icon::ParsePicture(argv[1], picture)) {
        fprintf(stderr, "usage: make_icon brannic|zelvane OUT.ico\n");
        return 2;
    }
    std::vector<uint8_t> file = icon::BuildIconFile(picture);
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
