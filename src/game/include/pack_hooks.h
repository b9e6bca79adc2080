// pack_hooks.h -- what the pack loader and the streaming slots call in the
// components that own a pack's textures, shaders, display lists, sounds,
// songs, triggers and things, and in the content, mod, mixed-build, viewer and
// per-release layers. Pointers that may come straight from pack data travel
// as 32-bit handles, so nothing here resolves an unchecked word.
#pragma once

#include "data_pack.h"

// Drawing.
void Gfx_LoadPalettes_RAM(u32 paletteData, u32 palettes);
/** Loads the texture record at the cursor (a handle), moves the cursor past it, answers its number.
 * The pack's data runs from handle `begin` to one before `end`: nothing outside it is read. */
u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end);
/** The same for a record whose image lies in a block of its own, from `imageBegin` to one before `imageEnd`. */
u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end, u32 imageBegin, u32 imageEnd);
/** Whether `bytes` bytes from handle `h` lie whole in a block `owner` keeps. */
bool PortGeometry_KeptHolds(const void* owner, u32 h, u64 bytes);
void Gfx_UnLoadTexture(u16 id);
/** The shader number made for (or shared with) the shader definition at handle `def`. */
u16 ShaderHolder_AddShader(u32 def);
void ShaderHolder_RemoveShader(u32 def);
void ShaderHolder_AddGX(void* gx, u16 shader);
void ShaderHolder_RemoveGX(u32 gx);
void VertexColorSeqManager_AddVertices(u32 vertices);
void VertexColorSeqManager_RemoveVertices(u32 vertices);
/** The running shader of that number, or 0. */
u32 ShaderHolder_RunningShader(u16 shader);
/** Brings a material record up to its running shader's state (movie texture, texture, colour, scroll). */
void ShaderHolder_RefreshGX(void* gx, u32 shader);
/** While a draw-distance copy loads: 1, and the copy is marked as needing another pack. */
s32 Port_DrawDistSkipRef();
void Port_DrawDistReleaseAll();

// Sound and music.
/** The sound's number (1 to 254), or 0 when there is no room. */
u16 CreateSFX(void* descriptor);
s32 DestroySFX(u16 number);
void SongManager_LoadSong(void* song, void* bank);
void DestroyMusic();
void PortStream_SetPack(const char* name, u32 type, u32 id);

// Things and triggers.
/** Registers a trigger of `pack`: its script words must lie in what the pack holds. */
s32 Trigger_AddTrigger(void* trigger, const DataPack* pack);
s32 Trigger_ReleaseTrigger(void* trigger);
bool Trigger_IsRegistered(const void* trigger);
void Action_ReleaseAllActions();
void ThingManager_Invalidate(u32 start, u32 end);

// Content and mods.
/** The id to look the pack up under; may point `name` at another archive name. */
u32 Port_ContentPackSource(const char* name, u32 type, u32 id, const char** nameOut);
void Port_ContentFixScripts(DataPack* pack, const char* name, u32 type, u32 id);
void Port_ModsBeginPack(const char* name, u32 type, u32 id);
void Port_ModsEndPack();
s32 Port_ModsPackSounds();
void Port_ModsSFX(u32 format, void* descriptors, u32 count);
void Port_ModsPackLoaded(DataPack* pack, const char* name, u32 type, u32 id);
void Port_ModsPackReleased(DataPack* pack);
void Port_LevelNotePack(DataPack* pack, const u32* pointers, u32 count);
/** Undoes the level applied to a pack that is being released. */
void Port_LevelPackReleased(DataPack* pack);

// Releases, mixed builds and the prototype.
s32 Port_ProtoMode();
void Port_ProtoRefs(DataPackRef* refs);
void Port_ProtoPackLoaded(DataPack* pack, const char* name, u32 type, u32 id);
void PortMix_BeginPack(const char* name, u32 type, u32 id);
void PortMix_EndPack();
void PortMix_SFXPrepare(u32 format, void* descriptors, u32 count);
/**
 * Stores a replacement for sound `index` of a pack of `count` sounds (the
 * list is made at the first one); takes `pcm` (16-bit samples, malloc'd),
 * freed at once when `index` is past the list. The last one set wins.
 */
void PortMix_SFXSet(u32 index, u32 count, void* pcm, u32 length, u32 loop, u32 rate);
/** Bytes of replacement `index`, 0 for none. */
u32 PortMix_SFXLength(u32 index);
/** Copies replacement `index` to `out` (its length + 32 bytes) and points the record `desc` at it. */
void PortMix_SFXFill(u32 index, void* desc, void* out);
/** Places the replacements in one block and points their records at it: the bytes placed (0 for a PS2 pack). */
u32 PortMix_SFX(u32 format, void* descriptors, u32 count);
/** Frees the block and the replacements, once the sounds are made. */
void PortMix_SFXDone();
void PortMix_Textures(DataPack* pack, u32 format, u8* base, u32 dataSize, u32 textureDataOffset, u32 numTextures,
                      const u32* pointers, u32 numPointers, const DataPackPair* references, u32 numReferences);
void PortGeometry_Release(void* owner);
/** The pack or quadrant keeps a block that converted geometry lives in, freed by PortGeometry_Release. */
void PortGeometry_Keep(void* owner, void* block);
/** The handles [*begin, *end) of the block `owner` keeps that holds handle `h`; false when none does. */
bool PortGeometry_KeptRange(const void* owner, u32 h, u32* begin, u32* end);

// The asset viewer.
void Port_ViewerNotePack(DataPack* pack, const u32* pointers, u32 count, const DataPackPair* references,
                         u32 numReferences);

// The per-release layer: turns what was read into host order and layout. PC
// data is already in host order; the GameCube's and the PS2's are converted here.
void PortData_TOC(u32 format, void* words, u32 count);
void PortData_Words(u32 format, void* words, u32 count);
void PortData_PackHeader(u32 format, void* header, u32 words, u32 numRefs, u32 refSize);
void PortData_SoundPointers(u32 format, u32* table, u32 count, u8* soundBase);
void PortData_SoundData(u8* soundBase, u32 size);
void* PortData_SongBank(u32 format, void* bank);
void PortData_SongBankDone(u32 format);
void PortData_SFX(u32 format, void* descriptors, u32 count);
void PortData_SFXDone(u32 format);
void PortData_QuadPack(u32 format, void* data, u32 size, u32 numGeoms);
void PortData_PackData(u32 format, void* tables, u32 tableWords, u8* blob, u32 dataSize, DataPackPair* references,
                       u32 numReferences, u32* pointers, u32 numPointers, u32 textureDataOffset, u32 numTextures,
                       u32 shaderOffset, u32 numShaders, u32 triggerOffset, u32 numTriggers);
