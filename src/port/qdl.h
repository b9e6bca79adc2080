// qdl.h -- the converted-pack cache's file layout, for the writer and reader
// in qdl.cpp and for the tools that check or fuzz its files. Everything is
// little-endian, as the host is.
#pragma once

#include <bit>

#include "port.h"

struct SDL_IOStream;
struct QdlFile;

static_assert(std::endian::native == std::endian::little, "the cache files are read and written in host order");

constexpr u32 QDL_MAX_SECTIONS = 1048576;
constexpr u32 QDL_SEGMENTS = 15;
constexpr u32 QDL_HEADER_MAX = 128;

enum QdlKind : u32 {
    QDL_KIND_TOC = 1,
    QDL_KIND_PACK = 2,
    QDL_KIND_FIXUPS = 3,
    QDL_KIND_SEGMENT = 4,
    // The CRC-32 of each of a pack's other sections, as (row, crc) pairs;
    // written right after its pack info.
    QDL_KIND_CHECKS = 5,
};

struct QdlHeader {
    char magic[4];
    u32 version;
    u32 compiler;
    u32 source;
    u64 sourceSize;
    s64 sourceTime;
    u32 numSections;
    u32 sectionTableOffset;
    u32 flags;
    u32 settings;
    // 0: the mixed build's stamp; 1: CRC-32 of the section table; 2: CRC-32 of the table of contents.
    u32 reserved[4];
};
static_assert(sizeof(QdlHeader) == 64);

struct QdlSection {
    u32 kind;
    u32 pack;
    u64 offset;
    u32 size;
    u32 rawSize;
    u16 compression;
    u16 align;
    u32 seg;
};
static_assert(sizeof(QdlSection) == 32);

struct QdlTocEntry {
    u32 type;
    u32 id;
    u32 srcOffset;
    u32 packSection;
};
static_assert(sizeof(QdlTocEntry) == 16);

struct QdlSegInfo {
    u32 size;
    u32 role;
    u32 section;
    u32 reserved;
};

struct QdlPackInfo {
    u32 type;
    u32 id;
    u32 srcOffset;
    u32 headerSize;
    u8 header[QDL_HEADER_MAX];
    QdlSegInfo seg[QDL_SEGMENTS];
    s32 bankSeg;
    u32 bankOff;
    u32 numFixups;
    u32 fixupSection;
};
static_assert(sizeof(QdlPackInfo) == 400);

struct QdlFixup {
    u32 slot;
    u16 slotSeg;
    u16 target;
};
static_assert(sizeof(QdlFixup) == 8);

/** The CRC-32 (the zip polynomial) of `size` bytes, continuing from `crc` (0 to start). */
u32 Qdl_Crc32(const void* data, size_t size, u32 crc = 0);

/**
 * A cache file over an open stream that the file takes over, expecting the
 * header `want` (its first 32 bytes, `settings` and the first reserved word
 * are compared). The index is loaded as when an archive is opened; null when
 * it does not load (the stream is closed then). For checking tools and the
 * fuzzer; `path` only names the file in log lines.
 */
QdlFile* Qdl_OpenStream(SDL_IOStream* io, const QdlHeader& want, const char* path);

/** Where the cache file lies. */
const char* Qdl_Path(const QdlFile* f);

/** The entries of a file's index (0 when it has none), and the source offset of entry i. */
u32 Qdl_NumEntries(const QdlFile* f);
u32 Qdl_EntryOffset(const QdlFile* f, u32 i);

/**
 * Hears each step that changes a cache file on the disk ("write", "sync",
 * "rename"), before it is taken. The game never sets it (one test of a null
 * pointer a step); crash tests end their process from it.
 */
extern void (*g_qdlWriteWatch)(const char* step);
