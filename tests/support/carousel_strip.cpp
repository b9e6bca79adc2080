// carousel_strip.cpp -- the five-slot carousel screen of carousel_strip.h.
#include "carousel_strip.h"

namespace CarouselStrip {

using ScriptBuilder::Condition;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;
using ScriptBuilder::Var;

namespace {

// Only x varies; every key sits at y 200.
KeyScale Key(f32 x) { return KeyScale{{x, 200.0f, 0, 1}, 0, 0, {}, 100.0f, {}}; }

// Ties an object to the direction variable: the strip passes 0 for resting parts and 1 or -1 for
// sliding ones.
Condition Dir(s32 dir)
{
    Condition c;
    c.type = 1;
    c.value = dir;
    c.var = IfaceVarValue{0, 0, u16(kDirVar)};
    return c;
}

// 'p' makes a picture whose frames follow the picture variable, and 'l' adds the lock test as a
// second condition. Any other letter, such as 'f', leaves a plain object with the direction
// condition alone.
Object Part(s32 dir, char part)
{
    Object o;
    o.condType = 1;
    o.conditions = {Dir(dir)};
    if (part == 'p') {
        o.imageType = 3;
        o.frames = {11, 12, 13};
        o.framesVar = s32(kPicVar);
    } else if (part == 'l') {
        Condition lock;
        lock.type = 2;
        lock.value = 1;
        lock.code = kLockCode;
        lock.arg = IfaceVarValue{1, 0, u16(kLockVar)};
        o.conditions.push_back(lock);
    }
    return o;
}

struct Spec {
    std::vector<s32> slots = {-2, -1, 0, 1, 2}; // resting picture positions
    s32 picMin = 0, picMax = 32, picOffset = 0;
    u32 extraVars = 0;    // constants added after the strip's three
    u32 extraObjects = 0; // plain images added at the end
};

} // namespace

Screen Strip(const CarouselStrip::Spec& spec)
{
    Screen s;
    s.id = 77;
    Var dir;
    dir.min = -1;
    dir.max = 1;
    Var pic;
    pic.min = spec.picMin;
    pic.max = spec.picMax;
    pic.offset = spec.picOffset;
    Var lock;
    lock.max = 9;
    lock.offset = 4;
    // The order gives the variables their numbers and must match kDirVar, kPicVar and kLockVar.
    // Extra variables go behind them so that these numbers hold.
    s.vars = {dir, pic, lock};
    for (u32 i = 0; i < spec.extraVars; i++)
        s.vars.push_back(Var{IFACE_VAR_CONST, 0, 0, 100, s32(i)});
    Object selector;
    selector.type = IFACE_DEF_TEXT;
    selector.active = 1;
    selector.record = 1;
    IfaceStep step{};
    step.var = kPicVar;
    step.val[2] = 1;
    step.val[3] = -1;
    selector.steps = {step};
    s.objects.push_back(selector);
    // Five slots of three parts make 15 objects, after the one selector.
    for (s32 k : spec.slots)
        for (char part : {'p', 'f', 'l'}) {
            Object o = Part(0, part);
            o.pos = {Key(X(k))};
            s.objects.push_back(o);
        }
    // Each direction has six moves that stay within -3 to 3, with two parts each: 24 objects,
    // which brings the default strip to 40.
    for (s32 dirv : {1, -1})
        for (s32 from = -3; from <= 3; from++) {
            const s32 to = from + dirv;
            if (to < -3 || to > 3)
                continue;
            for (char part : {'p', 'f'}) {
                Object o = Part(dirv, part);
                o.pos = {Key(X(from))};
                ScriptBuilder::State st;
                // The slide runs from its own slot to the neighbour: from slot 0 in direction 1, x
                // goes from 320 to 420.
                st.pos = {Key(X(from)), Key(X(to))};
                o.states = {st};
                s.objects.push_back(o);
            }
        }
    for (u32 i = 0; i < spec.extraObjects; i++)
        s.objects.push_back(Object{});
    return s;
}


} // namespace CarouselStrip
