// port_hud.h -- the frame-rate overlay, text entry for the system's own menus
// and the remembered online address.
#pragma once

#include <cstddef>

#include "port.h"

union SDL_Event;

/** Counts one retrace: the interval since the previous one, when it lies between 1 ns and a quarter second. */
void Port_HudTick();
/** As Port_HudTick at a given time in nanoseconds; the clock-free form the tests drive. */
void Port_HudTickAt(u64 nowNS);
/** Draws the overlay into the top-left of the EFB through the renderer's drawImage (ZOLT_FPSHUD=1). */
void Port_HudDraw(int efbW, int efbH);
/** The overlay's line as it would be drawn now ("FPS .. AVG .. 1% LOW .."); empty with nothing recorded. */
void Port_HudLine(char* out, size_t cap);

/**
 * Shows `text` to the player, in capitals, in up to four lines of 40
 * characters at the foot of the picture, for the next 480 frames; a later
 * notice replaces it. For what the player must know and no screen of the
 * game can say. Main thread.
 */
void Port_Notice(const char* text);
/** Whether a notice is still being drawn. */
int Port_NoticeShown();
/** Draws the notice, while it lasts, into the EFB through the renderer's drawImage; once a frame. */
void Port_NoticeDraw(int efbW, int efbH);

/**
 * Make buffer the target of typed text (at most capacity - 1 characters,
 * always terminated) and start the window's text input.
 */
void Port_TextInputStart(char* buffer, size_t capacity);
/** End text entry; nothing when none is active. */
void Port_TextInputStop();
/** The event pump's hand-off while entry is active: typed text, backspace, Ctrl or Cmd with V. */
void Port_TextHandleEvent(const SDL_Event* event);
/** With entry active and text on the clipboard, replace the buffer with its allowed characters: TRUE. */
int Port_TextInputPaste();
/** Put text on the clipboard; a failure is logged. */
void Port_TextCopy(const char* text);

/** The online address: the allowed start of ZOLT_ONLINE_ADDRESS when set, else of online.cfg; empty without either. */
void Port_LoadOnlineAddress(char* buffer, size_t capacity);
/** Remember the address in online.cfg, unless ZOLT_ONLINE_ADDRESS is set. */
void Port_SaveOnlineAddress(const char* address);
