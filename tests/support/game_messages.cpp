// game_messages.cpp -- online play's game messages, byte by byte.
#include "game_messages.h"

namespace GameMsg {

namespace {

// Collects a message in b. Each method returns the writer itself, so a message reads as one chain
// in the order of its bytes.
struct W {
    Bytes b;
    W& U8(uint32_t v)
    {
        // Keeps the low eight bits only; U16 and U32 rely on that when they pass values still
        // carrying higher bits.
        b.push_back(uint8_t(v));
        return *this;
    }
    // Low byte first: 0x1234 becomes 34 12.
    W& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    // Low half first: 0x3F800000 becomes 00 00 80 3F.
    W& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // Writes neither a length nor an end mark; the callers put a length byte before the text.
    W& Text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // The number -1 travels as four FF bytes. The id's length has one byte, so an id may hold at
    // most 255 characters; with an empty id a choice takes 5 bytes.
    W& Pick(const Choice& c) { return U32(uint32_t(c.number)).U8(uint32_t(c.id.size())).Text(c.id); }
};

} // namespace

// The fixed part is 50 bytes: 5 up to the ports, 44 for the eleven settings and 1 for the id's
// length. With an id of 255 characters that makes the 305 of the seed "setup-305".
Bytes Setup(uint8_t progression, uint16_t level, uint8_t ports, const Settings& settings, const std::string& id)
{
    W w;
    w.U8(1).U8(progression).U16(level).U8(ports);
    for (uint32_t v : settings)
        w.U32(v);
    return w.U8(uint32_t(id.size())).Text(id).b;
}

Bytes Bare(uint8_t type) { return {type}; }

Bytes ChoiceMsg(const Choice& car, const Choice& item) { return W{}.U8(3).Pick(car).Pick(item).b; }

// Six bytes, then sixteen choices whatever `ports` says. With ids of 255 characters each choice
// takes 260 bytes, which gives 6 + 16 * 260 = 4166, the size in the seed "start-4166".
Bytes Start(uint8_t ports, uint32_t seed, const std::array<std::pair<Choice, Choice>, 8>& choices)
{
    W w;
    w.U8(4).U8(ports).U32(seed);
    for (const auto& [car, item] : choices)
        w.Pick(car).Pick(item);
    return w.b;
}

Bytes Stage(uint8_t type, uint32_t stage) { return W{}.U8(type).U32(stage).b; }
Bytes Claim(uint32_t stage, uint32_t elapsedMs) { return W{}.U8(7).U32(stage).U32(elapsedMs).b; }
Bytes RoundWon(uint32_t stage, uint8_t port) { return W{}.U8(8).U32(stage).U8(port).b; }
Bytes Pickup(uint8_t port, uint16_t quadrant, uint16_t index, int16_t ammo)
{
    // The cast keeps the bit pattern of a negative count: -1 is sent as FF FF.
    return W{}.U8(12).U8(port).U16(quadrant).U16(index).U16(uint16_t(ammo)).b;
}
Bytes Alive(uint8_t port, uint32_t stage, uint8_t alive) { return W{}.U8(13).U8(port).U32(stage).U8(alive).b; }
Bytes Killed(uint32_t stage, uint8_t killer) { return W{}.U8(14).U32(stage).U8(killer).b; }

// Kills and points alternate slot by slot rather than forming two arrays. All eight slots are
// written, so the message is 6 + 8 * 8 = 70 bytes long.
Bytes RoundOver(uint32_t stage, uint8_t winner, const std::array<int32_t, 8>& kills,
                const std::array<uint32_t, 8>& points)
{
    W w;
    w.U8(15).U32(stage).U8(winner);
    for (int k = 0; k < 8; k++)
        w.U32(uint32_t(kills[k])).U32(points[k]);
    return w.b;
}

Bytes Hello(uint8_t count, uint64_t hash, const std::string& summary, int length)
{
    W w;
    // The low half goes first, so the hash lies as eight bytes in ascending order of weight.
    w.U8(16).U8(count).U32(uint32_t(hash)).U32(uint32_t(hash >> 32));
    // A given length replaces only the length byte; the whole summary still follows, so a test can
    // make the two disagree.
    return w.U8(length >= 0 ? uint32_t(length) : uint32_t(summary.size())).Text(summary).b;
}

// Each car is its number, counted from 1, and seven floats, 29 bytes in all; two cars make a
// message of 6 + 58 = 64 bytes.
Bytes TestCars(uint32_t stage, uint8_t count)
{
    W w;
    w.U8(17).U32(stage).U8(count);
    for (uint32_t c = 0; c < count; c++) {
        w.U8(c + 1);
        for (int k = 0; k < 7; k++)
            w.U32(0x3F800000u); // 1.0f
    }
    return w.b;
}

// Puts the three bytes that choose the receiving situation ahead of the unchanged message.
Bytes FuzzInput(bool host, uint8_t state, uint8_t peer, const Bytes& message)
{
    W w;
    w.U8(host ? 1 : 0).U8(state).U8(peer);
    for (uint8_t b : message)
        w.U8(b);
    return w.b;
}

std::vector<std::pair<std::string, Bytes>> Seeds()
{
    const Settings settings = {1, 1, 1, 600000, 5, 99000, 2, 1, 0, 1, 1};
    // 6 + 249 = 255 characters, the longest id whose length fits in the one length byte.
    const std::string longId = "uid://" + std::string(249, 'x');
    std::array<std::pair<Choice, Choice>, 8> longChoices;
    longChoices.fill({Choice{3, longId}, Choice{2, longId}});
    std::array<std::pair<Choice, Choice>, 8> plain;
    // Fills all eight slots with number -1 and no id; the first two then get a car number but keep
    // -1 as their item.
    plain.fill({Choice{-1, ""}, Choice{-1, ""}});
    plain[0] = {Choice{4, ""}, Choice{-1, ""}};
    plain[1] = {Choice{7, ""}, Choice{-1, ""}};
    const std::array<int32_t, 8> kills = {3, 1, 0, 0, 0, 0, 0, 0};
    const std::array<uint32_t, 8> points = {100, 50, 0, 0, 0, 0, 0, 0};
    // Host-side inputs come from peer 1 (port 2) in the lobby (2) or playing (5); client-side ones from the host.
    return {
        {"hello-host", FuzzInput(true, 2, 1, Hello(0, kNoMods, "no mods"))},
        {"hello-client", FuzzInput(false, 2, 0, Hello(1, 0x1234, "Big Wheels 1.0"))},
        {"hello-121", FuzzInput(true, 2, 1, Hello(0, kNoMods, std::string(121, 'm')))},
        {"setup-battle", FuzzInput(false, 2, 0, Setup(7, 0, 3, settings))},
        {"setup-track", FuzzInput(false, 2, 0, Setup(7, 1, 3, settings, "uid://testland.track.loop"))},
        {"setup-305", FuzzInput(false, 2, 0, Setup(5, 0, 0xFF, settings, std::string(255, 't')))},
        {"back-to-lobby", FuzzInput(false, 3, 0, Bare(2))},
        {"choice", FuzzInput(true, 4, 1, ChoiceMsg(Choice{5, ""}, Choice{-1, ""}))},
        {"choice-ids", FuzzInput(true, 3, 1, ChoiceMsg(Choice{5, "uid://car.x"}, Choice{1, "uid://item.y"}))},
        {"start", FuzzInput(false, 4, 0, Start(3, 77, plain))},
        {"start-4166", FuzzInput(false, 4, 0, Start(0xFF, 77, longChoices))},
        {"ready", FuzzInput(true, 5, 1, Stage(5, 1))},
        {"go", FuzzInput(false, 5, 0, Stage(6, 1))},
        {"claim", FuzzInput(true, 5, 1, Claim(1, 12000))},
        {"round-won", FuzzInput(false, 5, 0, RoundWon(1, 2))},
        {"leave", FuzzInput(false, 5, 0, Bare(9))},
        {"back-in-lobby", FuzzInput(true, 5, 1, Bare(10))},
        {"continue", FuzzInput(false, 5, 0, Bare(11))},
        {"pickup", FuzzInput(true, 5, 2, Pickup(5, 1, 2, 30))},
        {"alive", FuzzInput(true, 5, 1, Alive(2, 1, 0))},
        {"killed", FuzzInput(false, 5, 0, Killed(1, 3))},
        {"round-over", FuzzInput(false, 5, 0, RoundOver(1, 255, kills, points))},
        {"test-cars", FuzzInput(false, 5, 0, TestCars(1, 2))},
    };
}

} // namespace GameMsg
