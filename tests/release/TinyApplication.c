/* A tiny application for the microcontroller's load window: it counts on
   port 1. Its identity, device code 0x82 with version 3.7, lies at bytes
   507..509 of signature page 29. */
#include <stdint.h>

__sfr __at(0x90) P1;

__code __at(0x3BFB) const uint8_t identity[3] = {0x82, 3, 7};

void main(void) {
    uint8_t n = 0;
    for (;;) P1 = n++;
}
