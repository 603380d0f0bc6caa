// A library that is not the bridge's, for the programs' check at start: it
// exports functions at the bridge library's eight ordinals under names of
// its own, as any 32-bit library renamed SiUSBXp.dll may. Each call of one
// of them is written to foreign-calls.txt in the working folder and fails,
// so that a test sees whether the program called anything of it.
#include <windows.h>

#include <stdio.h>

static unsigned long Called(const char* name) {
    FILE* calls = fopen("foreign-calls.txt", "a");
    if (calls) {
        fprintf(calls, "%s\n", name);
        fclose(calls);
    }
    return 1;
}

extern "C" {
__stdcall unsigned long ForeignOne(void*) { return Called("ForeignOne"); }
__stdcall unsigned long ForeignTwo(unsigned long, void*, unsigned long) { return Called("ForeignTwo"); }
__stdcall unsigned long ForeignThree(unsigned long, void*) { return Called("ForeignThree"); }
__stdcall unsigned long ForeignFour(unsigned long) { return Called("ForeignFour"); }
__stdcall unsigned long ForeignSix(unsigned long, void*, unsigned long, void*, void*) { return Called("ForeignSix"); }
__stdcall unsigned long ForeignSeven(unsigned long, const void*, unsigned long, void*, void*) {
    return Called("ForeignSeven");
}
__stdcall unsigned long ForeignNine(unsigned long, unsigned long, unsigned long) { return Called("ForeignNine"); }
__stdcall unsigned long ForeignTwelve(unsigned long, void*, void*) { return Called("ForeignTwelve"); }
}
