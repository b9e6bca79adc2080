// sdk_os.h -- console threads, heaps, the giant lock, message queues and the time base.
#pragma once

#include "port.h"
