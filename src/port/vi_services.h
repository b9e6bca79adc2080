// vi_services.h -- what frame pacing and the event pump call in the platform
// components around them. Each declaration moves to its component's header
// when that component is written.
#pragma once

#include "port.h"

union SDL_Event;

// Pads, keyboard and mouse.
void Pad_PortSample();
void Pad_PortMouseUpdate();
void Pad_PortHandleEvent(const SDL_Event* e);

