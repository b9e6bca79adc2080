// standins.cpp -- functions other components will provide, each standing in
// with the least behaviour until the real one exists.
#include "port.h"

// Stands in until the graphics settings exist: PC textures keep their own look.
BOOL Port_PCTexturesLookGC() { return FALSE; }
