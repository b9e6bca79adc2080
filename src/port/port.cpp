// port.cpp -- handles, logging and fatal errors (being written).
#include "port.h"
