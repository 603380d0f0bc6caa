// Both variants of the descrambler over arbitrary bytes: Brannic's passes
// every byte outside the 19 text values unchanged, Zelvane's makes them 0;
// on the 19 values both give the table's partner, and scrambling back with
// the inverse table gives the input again.
#include "FuzzSupport.h"
#include "ImageDescrambler.h"

namespace {

int16_t restoredOf[256];  // -1: not one of the 19 values
int16_t storedOf[256];

bool Init() {
    for (int b = 0; b < 256; ++b) restoredOf[b] = storedOf[b] = -1;
    for (const DescramblerPair& pair : DescramblerTable) {
        FUZZ_CHECK(restoredOf[pair.stored] == -1);    // each stored value once
        FUZZ_CHECK(storedOf[pair.restored] == -1);    // no two to the same value
        restoredOf[pair.stored] = pair.restored;
        storedOf[pair.restored] = pair.stored;
    }
    // A permutation of the one set of values.
    for (int b = 0; b < 256; ++b) FUZZ_CHECK((restoredOf[b] == -1) == (storedOf[b] == -1));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Init();
    (void)ready;
    uint8_t* image = CopyToAllocationEnd(data, size);
    for (size_t i = 0; i < size; ++i) image[i] = ImageDescrambler(data[i]);
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        uint8_t text = RestoreHexTextByte(b);
        if (restoredOf[b] >= 0) {
            FUZZ_CHECK(image[i] == restoredOf[b]);
            FUZZ_CHECK(text == image[i]);
            FUZZ_CHECK(storedOf[image[i]] == b);
        } else {
            FUZZ_CHECK(image[i] == b);
            FUZZ_CHECK(text == 0);
        }
    }
    FreeCopy(image, size);
    return 0;
}
