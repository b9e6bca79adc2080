// sdk_card.h -- console memory cards.
#pragma once

#include "port.h"
