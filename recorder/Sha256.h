// SHA-256 (FIPS 180-4), for the facts a trace notes of the files the program
// ran with: the program file and Brannic's image. Plain and allocation-free,
// so that the recording SiUSBXp.dll can hash a file in pieces as it reads it.
#ifndef KIT_RECORDER_SHA256_H
#define KIT_RECORDER_SHA256_H

#include <stddef.h>
#include <stdint.h>

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    uint32_t blockUsed;
    uint64_t length;   // bytes taken so far
};

void Sha256Begin(Sha256& sha);
void Sha256Add(Sha256& sha, const void* data, size_t length);
// The digest as 64 lower-case hex digits and a NUL, into `hex`; `sha` is spent.
void Sha256End(Sha256& sha, char hex[65]);

#endif
