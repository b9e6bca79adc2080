// proto.h -- the PS2 prototype's settings: whether and how its content is
// used (its mode), where its files lie, which file names are its, and which
// prototype it is. Read from the environment and sources.cfg once a run.
#pragma once

#include <cstddef>

#include "port.h"

/** Prototype modes. */
enum : s32 { PORT_PROTO_OFF = 0, PORT_PROTO_CARS = 1, PORT_PROTO_ADDED = 2, PORT_PROTO_REPLACE = 3 };

/**
 * The prototype mode, 0-3: ZOLT_PROTO when set and not empty, else the
 * "proto" line of sources.cfg. An unknown word, or a mode without a
 * prototype folder, is logged and gives 0. Decided at the first call.
 */
s32 Port_ProtoMode();
/** The key of a mode; "off" for any number outside 0-3. */
const char* Port_ProtoModeKey(s32 mode);
/** The mode whose key equals `key` in any case; -1 for null or an unknown key. */
s32 Port_ProtoModeNamed(const char* key);
/** The prototype's folder (ZOLT_PROTO_DIR, else sources.cfg's "ps2beta"), or null. Decided at the first call. */
const char* Port_ProtoRoot();
/** The value of a sources.cfg key (free with SDL_free), or null. */
char* Port_ProtoSetting(const char* key);
/**
 * The value of `key` in a sources.cfg text: after "key=" on the first line
 * that has a character after the '=' (free with SDL_free), or null.
 */
char* Port_ProtoSettingIn(const char* text, size_t size, const char* key);
/** For a name that begins with '~' after any leading '/': the rest after the '~'; otherwise null. */
const char* Port_ProtoName(const char* name);
/**
 * 16 lower-case hex digits naming the prototype's files (their names in any
 * case and their sizes), or "" when there is no folder or it can't be
 * listed. Made at the first call.
 */
const char* Port_ProtoIdentity();
