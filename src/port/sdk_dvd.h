// sdk_dvd.h -- console disc files and GameCube disc images.
#pragma once

#include "port.h"
