// gx_neighbours.h -- what the frame buffer reads from its neighbours: the
// asset viewer, the frame-rate overlay and the game's view manager.
#pragma once

#include "port.h"

/** 1 and the viewer's frame-grab size when it has one; 0 and nothing written otherwise. */
int Port_ViewerEfbSize(int* w, int* h);
/** 1 when the viewer runs without a visible window. */
s32 Port_ViewerHeadless();
/** Draws the frame-rate overlay into the EFB before the display copy. */
void Port_HudDraw(int efbW, int efbH);
/** Draws the player's notice, while it lasts, into the EFB (port_hud.h). */
void Port_NoticeDraw(int efbW, int efbH);

/** The game's set of drawn views; bit n is view n. */
extern u8 g_CurrentViews;
