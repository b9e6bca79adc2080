// stubs.cpp -- console entry points that have nothing to do on the host.
#include "sdk_os.h"

#include <cstring>

s32 EnableEXI2Interrupts() { return 0; }
void PPCSync() {}
extern "C" void GBAConnectivityInit__Fv() {}
extern "C" void GBAConnectivityLoop__Fv() {}

BOOL OSInitFont(OSFontHeader* fontData)
{
    // Clears fontType through sheetWidth so text drawing over it sizes nothing.
    memset(fontData, 0, offsetof(OSFontHeader, sheetWidth) + sizeof(fontData->sheetWidth));
    return FALSE;
}

const char* OSGetFontTexture(const char* string, void** image, s32* x, s32* y, s32* width)
{
    *image = nullptr;
    *x = 0;
    *y = 0;
    *width = 0;
    return *string ? string + 1 : string;
}
