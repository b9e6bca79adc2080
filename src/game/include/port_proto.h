// port_proto.h -- the PS2 prototype's content as the content start-up and the
// pack sources ask for it: its cars and tracks in the numbers file, and the
// packs that its cars and links read.
#pragma once

#include "port.h"

/** Brings the numbers file at `path` up to date with the prototype's cars and tracks for its mode. */
void Port_ProtoSyncLock(const char* path);
/** Once the registry is filled: whether the prototype's car-select pictures are wanted. */
void Port_ProtoInit();
/**
 * The pack to read for a retail car's load: `*source` the archive, the answer
 * its id. Unchanged unless the prototype replaces the retail cars.
 */
u32 Port_ProtoReplacement(const char* archive, u32 type, u32 id, const char** source);
/**
 * The pack a registered entry's data link names: for a "proto://" link the
 * prototype's pack number, with `*source` its archive; any other link
 * answers `id` and leaves `*source` alone.
 */
u32 Port_ProtoLink(const char* link, u32 type, u32 id, const char** source);
/** The texture id (0 to 65535) of a picture of the prototype's car select, named by `archive` ("~" and its name) and `rest`; -1 for none. */
s32 Port_ProtoTexture(const char* archive, const char* rest);
/**
 * The prototype's name of archive `name`: "~" and the name, made once for the
 * run (compared ignoring case); null when 16 such names are made already.
 */
const char* Port_ProtoArchive(const char* name);
