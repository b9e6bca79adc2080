// script_builder.cpp -- interface screens for pack blobs.
#include "script_builder.h"

namespace ScriptBuilder {

namespace {

using PackWriter::Blob;

u32 Font(Blob& b)
{
    IfaceFontChar c{};
    c.c = 'A';
    c.spacingX = 1.0f;
    const u32 chars = b.Record(c);
    IfaceFont f{};
    f.texture = 7;
    f.charWidth = 8;
    f.charHeight = 8;
    f.numChars = 1;
    f.spacing = 1.0f;
    const u32 at = b.Record(f);
    b.Link(at, &IfaceFont::chars, chars);
    return at;
}

// An array of one string handle.
u32 Strings(Blob& b, const std::string& text)
{
    const u32 s = b.Text(text);
    return b.Pointer(s);
}

u32 Events(Blob& b, const std::vector<Event>& events)
{
    std::vector<u32> defs;
    for (const Event& e : events) {
        IfaceEventDef d{};
        d.type = e.action;
        d.id = e.id;
        const u32 at = b.Record(d);
        if (e.target >= 0)
            b.Link(at, &IfaceEventDef::target, u32(e.target));
        defs.push_back(at);
    }
    u32 first = 0;
    for (size_t i = 0; i < events.size(); i++) {
        IfaceEvent e{};
        e.type = events[i].type;
        e.delay = events[i].delay;
        const u32 at = b.Record(e);
        b.Link(at, &IfaceEvent::def, defs[i]);
        if (i == 0)
            first = at;
    }
    return first;
}

u32 Sub(Blob& b, const Object& o)
{
    switch (o.type) {
    case IFACE_DEF_IMAGE: {
        IfaceImageDef img{};
        img.type = o.imageType;
        img.value = o.value;
        u32 anim = 0;
        if (o.imageType == 3) {
            const u32 keys = b.U32(o.value);
            IfaceTexAnim t{};
            t.anim.numKeys = 1;
            t.anim.frameTime = 100;
            anim = b.Record(t);
            b.Link(anim, &IfaceTexAnim::anim, &TextureKeyAnim::keys, keys);
        }
        const u32 at = b.Record(img);
        if (anim)
            b.Link(at, &IfaceImageDef::anim, anim);
        return at;
    }
    case IFACE_DEF_TEXT: {
        const u32 font = Font(b);
        const u32 strings = o.text.empty() ? 0 : Strings(b, o.text);
        IfaceText t{};
        t.width = 200;
        t.height = 20;
        const u32 at = b.Record(t);
        b.Link(at, &IfaceText::font, font);
        if (strings)
            b.Link(at, &IfaceText::strings, strings);
        return at;
    }
    case IFACE_DEF_DIALOG: {
        const u32 text = Strings(b, "...");
        IfaceDialogEntry e{};
        e.active = 1;
        e.time = 1000;
        const u32 entry = b.Record(e);
        b.Link(entry, &IfaceDialogEntry::text, text);
        if (!o.text.empty())
            b.Link(entry, &IfaceDialogEntry::soundName, b.Text(o.text));
        const u32 at = b.Record(IfaceDialogList{1, 0});
        b.Link(at, &IfaceDialogList::entries, entry);
        return at;
    }
    case IFACE_DEF_POLY: {
        IfacePolyPoint p[2]{};
        p[1].x = 10.0f;
        const u32 points = b.Records(std::vector<IfacePolyPoint>{p[0], p[1]});
        IfacePoly poly{};
        poly.count = 2;
        const u32 at = b.Record(poly);
        b.Link(at, &IfacePoly::points, points);
        return at;
    }
    case IFACE_DEF_BOX: {
        const u32 font = Font(b);
        const u32 at = b.Record(IfaceBox{100, 50, 4, 2, 0});
        b.Link(at, &IfaceBox::font, font);
        return at;
    }
    case IFACE_DEF_LINE: return b.Record(IfaceLine{1, {}, 4});
    case IFACE_DEF_DEBUG_TEXT: {
        const u32 font = Font(b);
        const u32 at = b.Record(IfaceDebugText{0, 0});
        b.Link(at, &IfaceDebugText::font, font);
        return at;
    }
    default: return 0;
    }
}

} // namespace

u32 Write(Blob& b, const Screen& s)
{
    struct Parts {
        u32 sub = 0, anim = 0, record = 0, cell = 0;
    };
    // A record at offset 0 would read as none.
    if (b.Size() == 0)
        b.U32(0);
    std::vector<Parts> parts;
    for (const Object& o : s.objects) {
        Parts p;
        p.sub = Sub(b, o);
        if (o.anim)
            p.anim = b.Record(IfaceObjAnim{});
        if (o.active || o.record) {
            const u32 events = Events(b, o.events);
            IfaceRecord r{};
            r.id = o.record;
            r.events.count = u32(o.events.size());
            p.record = b.Record(r);
            if (events)
                b.Link(p.record, &IfaceRecord::events, &IfaceEventList::events, events);
        }
        if (o.child >= 0) {
            p.cell = b.U32(0);
            b.SetPointer(p.cell, u32(o.child));
        }
        parts.push_back(p);
    }
    u32 objects = 0;
    for (size_t i = 0; i < s.objects.size(); i++) {
        const Object& o = s.objects[i];
        IfaceObjectDef d{};
        d.type = o.type;
        d.role = o.role;
        d.active = o.active;
        d.input = o.input;
        d.id = o.id;
        d.anchor = o.anchor;
        for (s32& k : d.stateIndex)
            k = -1;
        const u32 at = b.Record(d);
        if (i == 0)
            objects = at;
        if (parts[i].sub)
            b.Link(at, &IfaceObjectDef::sub, parts[i].sub);
        if (parts[i].anim)
            b.Link(at, &IfaceObjectDef::anim, parts[i].anim);
        if (parts[i].record)
            b.Link(at, &IfaceObjectDef::record, parts[i].record);
        if (parts[i].cell)
            b.Link(at, &IfaceObjectDef::child, parts[i].cell);
    }

    u32 varList = 0;
    if (!s.vars.empty()) {
        std::vector<u32> codes(s.vars.size(), 0);
        for (size_t i = 0; i < s.vars.size(); i++) {
            const Var& v = s.vars[i];
            if (v.type != IFACE_VAR_CODE)
                continue;
            const u32 arg = b.Record(IfaceVarValue{s8(v.argIsVar ? 1 : 0), 0, v.arg});
            codes[i] = b.Record(IfaceCodeVar{v.code, 0});
            b.Link(codes[i], &IfaceCodeVar::arg, arg);
        }
        u32 first = 0;
        for (size_t i = 0; i < s.vars.size(); i++) {
            const Var& v = s.vars[i];
            IfaceVar r{};
            r.type = v.type;
            r.save = v.save;
            r.min = v.min;
            r.max = v.max;
            r.offset = v.offset;
            const u32 at = b.Record(r);
            if (codes[i])
                b.Link(at, &IfaceVar::code, codes[i]);
            if (i == 0)
                first = at;
        }
        varList = b.Record(IfaceVarList{u32(s.vars.size()), 0});
        b.Link(varList, &IfaceVarList::vars, first);
    }
    const u32 events = Events(b, s.events);

    InterfaceHeader h{};
    h.id = s.id;
    h.loadInTime = s.loadIn;
    h.loadOutTime = s.loadOut;
    h.numObjects = u32(s.objects.size());
    h.events.count = u32(s.events.size());
    h.layer = s.layer;
    h.musicVolume = 1.0f;
    h.mode = s.mode;
    const u32 at = b.Record(h);
    if (objects)
        b.Link(at, &InterfaceHeader::objects, objects);
    if (events)
        b.Link(at, &InterfaceHeader::events, &IfaceEventList::events, events);
    if (varList)
        b.Link(at, &InterfaceHeader::vars, varList);
    return at;
}

std::vector<Object> EveryKind()
{
    std::vector<Object> v;
    Object image;
    image.value = 3;
    image.active = 1;
    image.record = 1;
    v.push_back(image);
    Object anim = image;
    anim.imageType = 3;
    anim.record = 2;
    v.push_back(anim);
    Object text;
    text.type = IFACE_DEF_TEXT;
    text.text = "Text";
    v.push_back(text);
    for (u8 type : {IFACE_DEF_DIALOG, IFACE_DEF_BOX, IFACE_DEF_LINE, IFACE_DEF_POLY, IFACE_DEF_DEBUG_TEXT,
                    IFACE_DEF_DEBUG_VECTORS}) {
        Object o;
        o.type = type;
        v.push_back(o);
    }
    return v;
}

PackWriter::Archive InterfaceArchive(const std::vector<std::pair<u32, Screen>>& screens, u32 packId,
                                     PackWriter::Layout layout)
{
    PackWriter::Archive a(layout);
    PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, packId);
    p.BeginScripts(u32(screens.size()));
    for (size_t i = 0; i < screens.size(); i++)
        p.SetScript(u32(i), Write(p.data, screens[i].second), screens[i].first);
    return a;
}

} // namespace ScriptBuilder

#include <cstring>

#include "sdk_os.h"
#include "test_arena.h"

namespace ScriptBuilder {

Placed::Placed(const PackWriter::Blob& b)
{
    TestEnv::EnsureArena();
    size_ = b.Size();
    base_ = static_cast<u8*>(OSAllocFromHeap(Port_ExtraHeap(), size_ ? size_ : 4));
    if (!base_)
        throw std::runtime_error("Placed: the extra heap is full");
    memcpy(base_, b.Host().data(), size_);
    const u32 baseHandle = Port_PtrToHandle(base_);
    for (u32 slot : b.Pointers()) {
        u32 v;
        memcpy(&v, base_ + slot, 4);
        v += baseHandle;
        memcpy(base_ + slot, &v, 4);
    }
}

Placed::~Placed() { OSFreeToHeap(Port_ExtraHeap(), base_); }

u32 Placed::Handle(u32 at) const { return Port_PtrToHandle(base_ + at); }

} // namespace ScriptBuilder

#include <map>
#include <memory>

namespace ScriptBuilder {

InterfaceHeader* SmallScreen(u16 id)
{
    static std::map<u16, std::unique_ptr<PlacedScreen>> screens;
    std::unique_ptr<PlacedScreen>& s = screens[id];
    if (!s) {
        Screen screen;
        screen.id = id;
        screen.objects.resize(1);
        s = std::make_unique<PlacedScreen>(screen);
    }
    return s->header();
}

} // namespace ScriptBuilder
