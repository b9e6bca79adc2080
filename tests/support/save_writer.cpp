/*
 * Builds save files as raw bytes from records held in host byte order. A Save comes from Empty or
 * Full, with Label changing one slot's label, and Bytes lays copies of its records out in a flat
 * buffer, swapping the copies when big-endian output is asked for. That buffer then goes either
 * through Text to the JSON writer or through CardBlock into a card image, which WriteCardSave puts
 * on disk. No state is kept between calls.
 */
#include "save_writer.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <mbedtls/sha256.h>

#include "file_manager.h"
#include "jsonc.h"
#include "port_saves.h"
#include "test_env.h"

namespace SaveWriter {
namespace {

// Reverses the bytes in a local array, so 0x12345678 becomes 0x78563412. The value is only moved
// with memcpy, never read as a T, which keeps a float's bits exact even when they form a NaN.
template <class T> void Swap(T& v)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    u8 b[sizeof(T)];
    memcpy(b, &v, sizeof b);
    for (size_t i = 0; i < sizeof b / 2; i++)
        std::swap(b[i], b[sizeof b - 1 - i]);
    memcpy(&v, b, sizeof b);
}

template <class T, size_t N> void SwapAll(T (&a)[N])
{
    for (T& v : a)
        Swap(v);
}

void ToBigEndian(GeneralGameSettings& gs)
{
    Swap(gs.difficulty);
    for (SaveSlotInfo& s : gs.slots) {
        Swap(s.year);
        Swap(s.month);
        Swap(s.day);
        Swap(s.hour);
        Swap(s.minute);
    }
}

void ToBigEndian(FennRacerGameData& d)
{
    SwapAll(d.miscValues);
    Swap(d.vehicle);
    Swap(d.item);
}

void ToBigEndian(GOutpostGameData& d)
{
    SwapAll(d.miscValues);
    Swap(d.progressionID);
    Swap(d.progression);
    SwapAll(d.actions);
    SwapAll(d.timerTime);
    SwapAll(d.variableValue);
    // Each row goes through SwapAll on its own: a whole row of three floats is 12 bytes, which the
    // assertion in Swap rejects.
    for (auto& p : d.carPos)
        SwapAll(p);
    SwapAll(d.carHealth);
    Swap(d.vehicle);
    Swap(d.item);
}

// Fills with from + 1 up to from + 97, then starts over: with `from` 10, index 0 gets 11, index 96
// gets 107 and index 97 gets 11 again. A negative `from` gives zero at index -from - 1, which is
// 19 for -20.
template <class T, size_t N> void Fill(T (&a)[N], int from)
{
    for (size_t i = 0; i < N; i++)
        a[i] = T(from + int(i) % 97 + 1);
}

void FillZolt(FennRacerGameData& d, int s)
{
    // Mixes the value 1, values above 1 and negative ones: in slot 2, car 2 gets 7 and car 3 gets
    // -5. The lowest value, -38 for car 31 in slot 7, still fits an s8.
    for (int i = 0; i < 33; i++)
        d.cars[i] = s8(i % 4 == 3 ? -(i + s) : i % 4 == 2 ? 5 + s : 1);
    for (int i = 0; i < 57; i++)
        d.tracks[i] = s8(i % 3 == 0 ? 1 : i + s);
    for (int i = 0; i < 12; i++)
        d.items[i] = s8(i % 2 ? 1 : 100 + i);
    Fill(d.reserved, 0x40 + s);
    Fill(d.cheats, -20 + s);
    Fill(d.extras, 3 * s);
    d.reserved2 = u8(0xA0 + s);
    for (int i = 0; i < 30; i++)
        d.miscValues[i] = u16(1000 * s + 17 * i + 1);
    d.vehicle = s == 7 ? 1000 : s + 1;
    d.item = s % 11 + 1;
}

void FillOutpost(GOutpostGameData& d, int s)
{
    Fill(d.cars, 10 * s);
    Fill(d.missions, -20 - s);
    Fill(d.cheats, s);
    Fill(d.extras, s + 1);
    // Runs from 60000 down to 59094, all above 32767, so reading one as a signed 16-bit number
    // would change it.
    for (int i = 0; i < 30; i++)
        d.miscValues[i] = u16(60000 - 31 * i - s);
    Fill(d.reserved, 0x70);
    d.progressionID = 4 + s;
    d.progression = -3 - s;
    d.bValid = s8(s == 2 ? 7 : 1);
    Fill(d.reserved2, 0x71);
    Fill(d.playerStats, s);
    for (int i = 0; i < 500; i++)
        d.actions[i] = (i % 5 == 0 ? -1 : 1) * (i * 100003 + s + 1);
    for (int i = 0; i < 50; i++) {
        d.timerTime[i] = 0.25f * f32(i + 1) + f32(s);
        d.timerMode[i][0] = u8(i + 1);
        d.timerMode[i][1] = u8(200 + s);
        d.variableValue[i] = -1.5f * f32(i + 1) / 7.0f;
        d.variableMode[i][0] = u8(255 - i);
        d.variableMode[i][1] = u8(s + 1);
        d.carMode[i] = u8(i + 2);
        for (int k = 0; k < 3; k++)
            d.carPos[i][k] = 1e-3f * f32(i + 1) - 1e4f * f32(k) + 0.1f * f32(s);
        d.carHealth[i] = 1.0f / f32(i + 3);
        d.carSpawned[i] = u8(i % 2 + 1);
    }
    // These two overwrite what the loop stored, so they have to come after it. The NaN goes in by
    // memcpy to keep its exact bit pattern.
    d.timerTime[3] = std::numeric_limits<f32>::infinity();
    const u32 nan = 0x7FC01234;
    memcpy(&d.variableValue[4], &nan, 4);
    Fill(d.creatureMode, s);
    Fill(d.itemMode, s + 2);
    Fill(d.instanceMode, s + 3);
    Fill(d.pathEnabled, s + 4);
    Fill(d.reserved3, 0x72);
    Fill(d.reserved4, 0x73);
    d.vehicle = 19 - s;
    d.item = 1 + s;
}

} // namespace

const char* FileName(Kind kind) { return kind == Kind::Zolt ? "zolt" : "glacieroutpost"; }

size_t FileSize(Kind kind) { return kind == Kind::Zolt ? SAVE_FK_SIZE : SAVE_GOP_SIZE; }

std::unique_ptr<Save> Empty(Kind kind)
{
    auto save = std::make_unique<Save>();
    save->kind = kind;
    return save;
}

// The old label is cleared first, so a short name is followed by zero bytes. A name that fills the
// field has no terminator, and a longer one is cut. `slot` must be 0 to 7.
void Label(Save* save, int slot, const std::string& name)
{
    SaveSlotInfo& l = save->settings.slots[slot];
    l = SaveSlotInfo{};
    l.valid = 1;
    memcpy(l.name, name.data(), name.size() < sizeof l.name ? name.size() : sizeof l.name);
    l.year = 2024;
    l.month = 5;
    l.day = 17;
    l.hour = 21;
    l.minute = 30 + slot;
}

std::unique_ptr<Save> Full(Kind kind)
{
    auto save = Empty(kind);
    GeneralGameSettings& gs = save->settings;
    gs.difficulty = 2;
    gs.audio = AudioSettings{80, 60, 1, 2};
    // The 72 controller bytes count from 1 to 72 across the four records, so a misplaced byte
    // shows which one it was.
    for (int c = 0; c < 4; c++) {
        u8* b = reinterpret_cast<u8*>(&gs.controllers[c]);
        for (int i = 0; i < 18; i++)
            b[i] = u8(c * 18 + i + 1);
    }
    for (int s = 0; s < 8; s++) {
        SaveSlotInfo& l = gs.slots[s];
        l.valid = u8(s == 3 ? 2 : 1);
        memcpy(l.name, "SLOT0 NAME!", 11);
        l.name[4] = char('0' + s);
        l.year = 2000 + s;
        l.month = s + 1;
        l.day = 28 - s;
        l.hour = u32(s + 1);
        l.minute = 59 - s;
        if (kind == Kind::Zolt)
            FillZolt(save->zolt[s], s);
        else
            FillOutpost(save->outpost[s], s);
    }
    return save;
}

std::vector<u8> Bytes(const Save& save, bool bigEndian)
{
    std::vector<u8> out(FileSize(save.kind));
    const u32 covered = u32(out.size() - SAVE_SETTINGS_OFFSET);
    // Swapping works on copies, here and for each slot below, because `save` must stay in host
    // order.
    GeneralGameSettings gs = save.settings;
    if (bigEndian)
        ToBigEndian(gs);
    memcpy(&out[SAVE_SETTINGS_OFFSET], &gs, sizeof gs);
    for (int s = 0; s < 8; s++) {
        if (save.kind == Kind::Zolt) {
            FennRacerGameData d = save.zolt[s];
            if (bigEndian)
                ToBigEndian(d);
            memcpy(&out[SAVE_GAME_DATA_OFFSET + sizeof d * s], &d, sizeof d);
        } else {
            auto d = std::make_unique<GOutpostGameData>(save.outpost[s]);
            if (bigEndian)
                ToBigEndian(*d);
            memcpy(&out[SAVE_GAME_DATA_OFFSET + sizeof *d * s], d.get(), sizeof *d);
        }
    }
    // The checksum adds bytes, so it is the same in either order.
    u32 sum = 0;
    // One is added per byte, so zero bytes count too: 00 05 adds 1 + 6 = 7.
    for (size_t i = SAVE_SETTINGS_OFFSET; i < out.size(); i++)
        sum += u32(out[i]) + 1;
    // The header is built last because it carries the checksum, and it lies outside the summed
    // range.
    SaveFileHeader h = {SAVE_MAGIC, covered, s32(sum)};
    if (bigEndian) {
        Swap(h.magic);
        Swap(h.version);
        Swap(h.checksum);
    }
    memcpy(out.data(), &h, sizeof h);
    return out;
}

std::string ShaLine(const std::string& text)
{
    unsigned char digest[32];
    // The final 0 selects SHA-256; 1 would give SHA-224.
    mbedtls_sha256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, 0);
    std::string line = "// sha256: ";
    for (unsigned char d : digest) {
        static const char hex[] = "0123456789abcdef";
        line += hex[d >> 4];
        line += hex[d & 15];
    }
    return line + "\n";
}

std::string Text(const std::vector<u8>& saveFile, Kind kind, bool closed)
{
    JsonWriter w;
    Jw_Init(&w);
    Port_SaveToJson(saveFile.data(), Port_SaveKindByName(FileName(kind)), "default", nullptr, &w);
    // The text is copied out before Jw_Free, and a null buffer becomes an empty string.
    std::string text = w.buf ? w.buf : "";
    Jw_Free(&w);
    return closed ? text + ShaLine(text) : text;
}

std::vector<u8> CardBlock(const std::vector<u8>& saveFile)
{
    CardFile card{};
    memcpy(card.name, "Fenn Racer Skarn Dash Save", 26);
    memcpy(card.comment, "Game Data", 9);
    for (size_t i = 0; i < sizeof card.images; i++)
        card.images[i] = u8(i * 7);
    // The copy stops at the size of the data area. A shorter save leaves zeros behind it, as
    // `card` starts out zeroed.
    memcpy(card.data, saveFile.data(), saveFile.size() < sizeof card.data ? saveFile.size() : sizeof card.data);
    const u8* p = reinterpret_cast<const u8*>(&card);
    return std::vector<u8>(p, p + sizeof card);
}

bool WriteCardSave(const std::string& prefDir, const Save& save)
{
    const std::string dir = prefDir + "/memcardA";
    std::error_code ec;
    // With `ec` passed, a failure here does not throw; the caller sees only WriteFile's answer.
    std::filesystem::create_directories(dir, ec);
    return TestEnv::WriteFile(dir + "/" + FileName(save.kind) + ".sav", CardBlock(Bytes(save)));
}

} // namespace SaveWriter
