// mtx.h -- console matrix and vector services.
#pragma once

#include "port.h"
