// testland_carousel.cpp -- the car select's strip of car pictures: five
// slots, each the picture of the car that many places from the chosen one
// (a variable per slot), a frame round it and a lock mark (a padlock) while
// that car is locked; and, for each way the strip turns, copies of these that slide one
// slot along, shown while the turn's direction is set. Left and right step
// the car and every slot's variable and set that direction; the game widens
// the strip to eleven slots on a wide window. The direction goes back to 0
// once a slide has played: the keys also restart the timer of an object of
// its own (the car list's timed event asks for the car), whose timed event
// sets it.
#include <algorithm>
#include <cmath>

#include "script_builder.h"
#include "testland.h"

namespace Testland {

namespace {

// The numbers the strip's images give their textures until the pack's own
// are known (AddCarouselTextures).
constexpr u32 kPictureRef = 0xCA00, kFrameRef = kPictureRef + kCarouselPictures, kLockRef = kFrameRef + 1;
constexpr u32 kCodeCarUnlocked = 100;
constexpr f32 kSlideMs = 150.0f;
constexpr u32 kFrameColor = 0x606060FFu;
constexpr u32 kFrameSide = 16; // texels of the frame's texture: black in a border one texel wide
constexpr u32 kLockSide = 32;  // texels of the lock mark's padlock, clear round it
constexpr u8 kBlendAlpha = 5;  // an image's blend mode that lets its texels' alpha through
constexpr s32 kReach = 3;      // the slides run from slot -3 to 3
constexpr u8 kKeyLeft = 13, kKeyRight = 14, kActions = 11;
constexpr u8 kActionObjectState = 1, kActionSetVar = 3, kStateSelected = 2;
// The timer's record: never chosen (its object is not active).
constexpr u8 kTimerRecord = 99;
constexpr u32 kNoTexture = 0xFFFF; // a picture of this texture draws nothing

enum class Part { Picture, Frame, Lock };

// A key at x on the strip, reached `ms` after the one before.
KeyScale At(f32 x, f32 ms = 0.0f) { return KeyScale{{x, kCarouselY, 0, 1}, 0, 0, {}, ms, {}}; }

f32 SlotX(s32 k) { return 320.0f + kCarouselStep * f32(k); }

// A part of the slot whose car is variable `car`'s, shown while the direction variable holds `dir` (0 at rest).
ScriptBuilder::Object SlotPart(Part part, u32 dirVar, s32 dir, u32 car, u32 cars)
{
    ScriptBuilder::Object o;
    o.condType = 1;
    ScriptBuilder::Condition turning;
    turning.value = dir;
    turning.var = IfaceVarValue{0, 0, u16(dirVar)};
    o.conditions = {turning};
    o.color = {KeyColor{{255, 255, 255, 255}, 0, 0, {}, 0.0f}};
    // The whole texture: without it every corner takes the texel at (0, 0),
    // and the frame's border would be added over its whole picture.
    o.uv = {KeyUV{{0, 0, 1, 0, 0, 1, 1, 1}, 0, 0, {}, 0.0f}};
    f32 w = kCarouselPicture[0], h = kCarouselPicture[1];
    switch (part) {
    case Part::Picture:
        o.imageType = 3;
        for (u32 c = 0; c < cars; c++)
            o.frames.push_back(kPictureRef + c % kCarouselPictures);
        o.framesVar = s32(car);
        break;
    case Part::Frame:
        // Added over the picture: its black middle leaves the picture as it is.
        o.value = kFrameRef;
        o.blend = 2;
        w += 8.0f;
        h += 8.0f;
        break;
    case Part::Lock: {
        o.value = kLockRef;
        o.blend = kBlendAlpha; // the picture shows round the padlock
        ScriptBuilder::Condition locked;
        locked.type = 2;
        locked.code = kCodeCarUnlocked;
        locked.arg = IfaceVarValue{1, 0, u16(car)};
        locked.value = 0;
        o.conditions.push_back(locked);
        w = h = kCarouselPicture[1] / 2;
        break;
    }
    }
    o.scale = {KeyScale{{w, h, 1, 1}, 0, 0, {}, 0.0f, {}}};
    return o;
}

// Texel (x, y) of the lock mark, row 0 at the top as drawn: a padlock, its
// shackle an arch over a body with a keyhole, outlined in black so that it
// stands out on every picture; clear beyond it.
u32 PadlockDrawn(u32 x, u32 y)
{
    constexpr u32 kClear = 0, kOutline = 0x101010FFu, kShackle = 0xB8B8C0FFu, kKeyhole = 0x181818FFu;
    const f32 px = f32(x) + 0.5f, py = f32(y) + 0.5f;
    // The body: x 5 to 27, y 14 to 30, its outline one texel wide.
    if (px > 5 && px < 27 && py > 14 && py < 30) {
        if (px < 6 || px > 26 || py < 15 || py > 29)
            return kOutline;
        const f32 dx = px - 16.0f, dy = py - 20.0f;
        const bool hole = dx * dx + dy * dy < 6.5f || (std::abs(dx) < 1.0f && py > 20 && py < 26);
        return hole ? kKeyhole : kCarouselLockColor;
    }
    // The shackle: a half ring round (16, 14) and its legs down into the body.
    const f32 dx = px - 16.0f, dy = std::min(py - 14.0f, 0.0f);
    const f32 r = std::sqrt(dx * dx + dy * dy);
    if (py < 14 && r > 5.0f && r < 11.0f)
        return r < 6.0f || r > 10.0f ? kOutline : kShackle;
    if (py >= 14 && std::abs(dx) > 5.0f && std::abs(dx) < 11.0f)
        return std::abs(dx) < 6.0f || std::abs(dx) > 10.0f ? kOutline : kShackle;
    return kClear;
}

// The image's first texel row is drawn at its bottom: the padlock is stored upside down.
u32 Padlock(u32 x, u32 y) { return PadlockDrawn(x, kLockSide - 1 - y); }

} // namespace

void AddCarousel(ScriptBuilder::Screen& pane, size_t chooser)
{
    const u32 carVar = u32(pane.objects.at(chooser).listVar);
    const ScriptBuilder::Var car = pane.vars.at(carVar);
    const u32 cars = u32(car.max - car.min + 1);
    const u32 dirVar = u32(pane.vars.size());
    ScriptBuilder::Var dir;
    dir.min = -1;
    dir.max = 1;
    pane.vars.push_back(dir);
    // Slot k's car: k places on from the chosen one, wrapped.
    s32 slotVar[2 * kReach + 1];
    for (s32 k = -kReach; k <= kReach; k++) {
        if (k == 0) {
            slotVar[kReach] = s32(carVar);
            continue;
        }
        ScriptBuilder::Var v = car;
        v.offset = car.min + ((car.offset - car.min + k) % s32(cars) + s32(cars)) % s32(cars);
        slotVar[k + kReach] = s32(pane.vars.size());
        pane.vars.push_back(v);
    }

    // Every slot's car steps with the chosen one; the strip turns the other
    // way, right (+1) as left shows the car before.
    std::vector<IfaceStep>& steps = pane.objects[chooser].steps;
    const auto byCar = std::find_if(steps.begin(), steps.end(), [&](const IfaceStep& s) { return s.var == carVar; });
    const IfaceStep step = byCar != steps.end() ? *byCar : IfaceStep{};
    for (s32 v : slotVar)
        if (u32(v) != carVar) {
            steps.push_back(step);
            steps.back().var = u32(v);
        }
    IfaceStep turn{};
    turn.var = dirVar;
    for (u32 d = 0; d < 4; d++) {
        turn.val[d] = step.val[d] < 0 ? 1 : step.val[d] > 0 ? -1 : 0;
        turn.set[d] = step.val[d] != 0;
    }
    steps.push_back(turn);

    // The slide's timer: selecting its object starts its record's timer,
    // whose event sets the direction back to rest when the slide is over.
    ScriptBuilder::Object timer;
    timer.value = kNoTexture;
    timer.record = kTimerRecord;
    timer.states = {ScriptBuilder::State{1}};
    ScriptBuilder::Event rest;
    rest.type = 0; // no key: it fires by time
    rest.delay = u32(kSlideMs);
    rest.action = kActions;
    ScriptBuilder::Action still;
    still.type = kActionSetVar;
    still.value = IfaceVarValue{0, u8(dirVar), 0};
    rest.actions = {still};
    timer.events = {rest};
    ScriptBuilder::Action restart;
    restart.type = kActionObjectState;
    restart.state = kStateSelected;
    restart.object = u32(pane.objects.size());
    pane.objects.push_back(timer);
    for (u8 key : {kKeyLeft, kKeyRight}) {
        ScriptBuilder::Event turned;
        turned.type = key;
        turned.action = kActions;
        turned.actions = {restart};
        pane.objects[chooser].events.push_back(turned);
    }

    constexpr Part kParts[] = {Part::Picture, Part::Frame, Part::Lock};
    for (s32 k = -2; k <= 2; k++)
        for (Part part : kParts) {
            ScriptBuilder::Object o = SlotPart(part, dirVar, 0, u32(slotVar[k + kReach]), cars);
            o.pos = {At(SlotX(k))};
            o.states = {ScriptBuilder::State{1}};
            pane.objects.push_back(o);
        }
    // Each slides from where its car was to where it goes: the pictures coming
    // in from beyond the strip's end, those leaving out past the other.
    for (s32 d : {1, -1})
        for (s32 from = -kReach; from <= kReach; from++) {
            const s32 to = from + d;
            if (to < -kReach || to > kReach)
                continue;
            for (Part part : kParts) {
                ScriptBuilder::Object o = SlotPart(part, dirVar, d, u32(slotVar[to + kReach]), cars);
                o.pos = {At(SlotX(from))};
                ScriptBuilder::State slide{1};
                slide.pos = {At(SlotX(from)), At(SlotX(to), kSlideMs)};
                o.states = {slide};
                pane.objects.push_back(o);
            }
        }
}

void AddCarouselTextures(PackWriter::Pack& p, const ScriptBuilder::Written& w)
{
    const auto solid = [&](u32 rgba) { return p.AddRgba8Texture(8, 8, [rgba](u32, u32) { return rgba; }); };
    u32 index[kCarouselPictures + 2];
    for (u32 i = 0; i < kCarouselPictures; i++)
        index[i] = solid(kCarouselPictureColors[i]);
    index[kFrameRef - kPictureRef] = p.AddRgba8Texture(kFrameSide, kFrameSide, [](u32 x, u32 y) {
        const bool border = x == 0 || y == 0 || x == kFrameSide - 1 || y == kFrameSide - 1;
        return border ? kFrameColor : 0x000000FFu;
    });
    index[kLockRef - kPictureRef] = p.AddRgba8Texture(kLockSide, kLockSide, Padlock);
    for (const auto& [word, ref] : w.textures)
        if (ref >= kPictureRef && ref <= kLockRef)
            p.TextureAt(word, index[ref - kPictureRef]);
}

} // namespace Testland
