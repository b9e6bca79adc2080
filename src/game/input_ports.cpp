// input_ports.cpp -- which controller ports count as plugged in.
#include "input.h"

// Every port counts, pad or not: a pad that comes later simply starts playing.
u32 Input_GetContollersPluggedIn() { return 15; }
