// Keeps the library target non-empty until its first component lands.
#include "port.h"

// Stand-in until the display-list cache exists: nothing is cached yet.
void Port_InvalidateDisplayLists(const void*, u32) {}
