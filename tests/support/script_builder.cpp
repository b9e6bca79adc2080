// script_builder.cpp -- interface screens for pack blobs.
#include "script_builder.h"

namespace ScriptBuilder {

namespace {

using PackWriter::Blob;

// Writes a font and returns its offset. By default it has an 8 by 8 cell and one glyph, for 'A'. A
// `look` with a non-zero fontCell gives a font without glyphs that takes its cell size, case mode
// and spacing from the object instead. As everywhere in this builder, the pieces a record points
// to are written first, and an offset of 0 means there is none.
u32 Font(Blob& b, s32 typeDelay = 0, bool typeSound = false, const Object* look = nullptr)
{
    const bool sized = look && look->fontCell;
    IfaceFontChar c{};
    c.c = 'A';
    c.spacingX = 1.0f;
    const u32 chars = sized ? 0 : b.Record(c);
    IfaceFont f{};
    f.texture = 7;
    f.charWidth = sized ? look->fontCell : 8;
    f.charHeight = sized ? look->fontCell : 8;
    f.caseMode = sized ? look->fontCase : 0;
    f.numChars = sized ? 0 : 1;
    f.spacing = sized ? look->fontSpacing : 1.0f;
    f.typeDelay = typeDelay;
    u32 sound = 0;
    if (typeSound) {
        IfaceTypeSound t{};
        t.volume = 1.0f;
        t.pitchMin = 1.0f;
        t.sample = 1;
        sound = b.Record(t);
    }
    const u32 at = b.Record(f);
    if (chars)
        b.Link(at, &IfaceFont::chars, chars);
    if (sound)
        b.Link(at, &IfaceFont::typeSound, sound);
    return at;
}

// An array of one string handle.
u32 Strings(Blob& b, const std::string& text)
{
    // The string goes in before the slot that points to it; the slot's offset is what callers link
    // to.
    const u32 s = b.Text(text);
    return b.Pointer(s);
}

// Works in two passes: first the data of every action, then the IfaceAction records back to back.
// Readers step through the actions as an array from the returned offset, so nothing may be written
// between two of them. The count is not stored here; the caller puts it in its own list. Without
// actions the result is 0.
u32 Actions(Blob& b, const std::vector<Action>& actions)
{
    std::vector<u32> data;
    for (const Action& a : actions) {
        if (a.type == 1) {
            data.push_back(b.Record(IfaceStateAction{a.state, 0, 0, a.object}));
        } else if (a.type == 2) {
            // Type 2 needs a chain of records: the action points to a code variable and a value,
            // and the code variable points to its own argument. They are written from the far end
            // back, so each link has an offset to use.
            const u32 arg = b.Record(a.arg);
            const u32 code = b.Record(IfaceCodeVar{a.code, 0});
            b.Link(code, &IfaceCodeVar::arg, arg);
            const u32 value = b.Record(a.value);
            const u32 at = b.Record(IfaceCodeAction{0, 0});
            b.Link(at, &IfaceCodeAction::code, code);
            b.Link(at, &IfaceCodeAction::value, value);
            data.push_back(at);
        } else {
            // Any other type takes a plain value as its data.
            data.push_back(b.Record(a.value));
        }
    }
    u32 first = 0;
    for (size_t i = 0; i < actions.size(); i++) {
        const u32 at = b.Record(IfaceAction{actions[i].type, {}, 0});
        b.Link(at, &IfaceAction::data, data[i]);
        if (i == 0)
            first = at;
    }
    return first;
}

// Like Actions, this writes every definition with all it points to first, and then the IfaceEvent
// records as one unbroken array. It serves both an object's events and the screen's own. The
// caller stores the count, and an empty list gives 0.
u32 Events(Blob& b, const std::vector<Event>& events)
{
    std::vector<u32> defs;
    for (const Event& e : events) {
        u32 mods = 0, args = 0, list = 0, bytes = 0;
        if (!e.mods.empty())
            mods = b.Records(e.mods);
        if (!e.args.empty()) {
            std::vector<u32> values;
            for (const IfaceVarValue& v : e.args)
                values.push_back(b.Record(v));
            // The slots are reserved together, after the values, so that they form an array of
            // handles. With three arguments they lie at args, args + 4 and args + 8, and the loop
            // below points each at its value.
            args = b.U32(0);
            for (size_t k = 1; k < values.size(); k++)
                b.U32(0);
            for (size_t k = 0; k < values.size(); k++)
                b.SetPointer(args + u32(k * 4), values[k]);
        }
        if (!e.actions.empty()) {
            const u32 first = Actions(b, e.actions);
            list = b.Record(IfaceActionList{u32(e.actions.size()), 0});
            b.Link(list, &IfaceActionList::actions, first);
        }
        if (!e.bytes.empty()) {
            std::vector<u8> padded = e.bytes;
            // The data is always four bytes long: {5, 6} becomes {5, 6, 0, 0}, and anything after
            // the fourth byte is dropped.
            padded.resize(4, 0);
            b.Align(4);
            bytes = b.Bytes(padded.data(), padded.size());
        }
        IfaceEventDef d{};
        // The definition's type is the event's `action`. The event's own `type`, which tells when
        // it fires, goes into the IfaceEvent record further down.
        d.type = e.action;
        d.id = e.id;
        d.flags = e.flags;
        d.delta = e.delta;
        d.movie = e.movie;
        d.numMods = u32(e.mods.size());
        const u32 at = b.Record(d);
        // A target is an offset already known in this blob, and a negative one means none. The
        // action list below is linked through the same field, so an event should give a target or
        // actions, not both.
        if (e.target >= 0)
            b.Link(at, &IfaceEventDef::target, u32(e.target));
        if (list)
            b.Link(at, &IfaceEventDef::target, list);
        if (mods)
            b.Link(at, &IfaceEventDef::mods, mods);
        if (args)
            b.Link(at, &IfaceEventDef::args, args);
        if (bytes)
            b.Link(at, &IfaceEventDef::bytes, bytes);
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

// An array of texture animations, one per list of textures.
u32 TexAnims(Blob& b, const std::vector<std::vector<u32>>& anims)
{
    if (anims.empty())
        return 0;
    std::vector<u32> keys;
    // One entry is kept per animation, with 0 for one that has no frames, so that the indices of
    // `keys` and `anims` stay in step.
    for (const std::vector<u32>& frames : anims)
        keys.push_back(frames.empty() ? 0 : b.Words(frames));
    std::vector<IfaceTexAnim> records(anims.size());
    for (size_t i = 0; i < anims.size(); i++) {
        records[i].anim.numKeys = u32(anims[i].size());
        records[i].anim.frameTime = 100;
    }
    const u32 first = b.Records(records);
    // The records are already in the blob as an array, so each one is reached by its offset: the
    // third lies at first + 2 * sizeof(IfaceTexAnim). The key pointer sits in a nested struct,
    // hence the two member pointers.
    for (size_t i = 0; i < anims.size(); i++)
        if (keys[i])
            b.Link(first + u32(i * sizeof(IfaceTexAnim)), &IfaceTexAnim::anim, &TextureKeyAnim::keys, keys[i]);
    return first;
}

// Writes the characters, then the parts of each entry, then the entries as one array, and last the
// list that points to them. Entries name a character by its index in `o.chars`, so the characters'
// offsets must be known before the entries are linked.
u32 Dialog(Blob& b, const Object& o)
{
    std::vector<u32> chars;
    for (const DialogChar& c : o.chars) {
        const u32 idle = TexAnims(b, c.idle), talk = TexAnims(b, c.talk), special = TexAnims(b, c.special);
        const u32 a = c.valueA.empty() ? 0 : Strings(b, c.valueA);
        const u32 v = c.valueB.empty() ? 0 : Strings(b, c.valueB);
        const u32 font = c.font ? Font(b) : 0;
        // The record holds a pointer to the colour, not the colour itself, so the presence of a
        // colour is told apart from its value: with hasColor set, even colour 0 is written and
        // linked.
        const u32 color = c.hasColor ? b.U32(c.color) : 0;
        const u32 quad = c.hasQuad ? b.Record(c.quad) : 0;
        IfaceDialogChar r{};
        r.numIdle = u32(c.idle.size());
        r.numTalk = u32(c.talk.size());
        const u32 at = b.Record(r);
        if (idle)
            b.Link(at, &IfaceDialogChar::idle, idle);
        if (talk)
            b.Link(at, &IfaceDialogChar::talk, talk);
        if (special)
            b.Link(at, &IfaceDialogChar::special, special);
        if (a)
            b.Link(at, &IfaceDialogChar::valueA, a);
        if (v)
            b.Link(at, &IfaceDialogChar::valueB, v);
        if (font)
            b.Link(at, &IfaceDialogChar::font, font);
        if (color)
            b.Link(at, &IfaceDialogChar::color, color);
        if (quad)
            b.Link(at, &IfaceDialogChar::quad, quad);
        chars.push_back(at);
    }
    // Offsets of the pieces each entry points to, kept until the entry records themselves have
    // been written.
    struct Parts {
        u32 text = 0, name = 0, actions = 0;
    };
    std::vector<Parts> parts;
    std::vector<IfaceDialogEntry> records;
    for (const DialogEntry& e : o.dialog) {
        Parts p;
        p.text = e.text.empty() ? 0 : Strings(b, e.text);
        p.name = e.soundName.empty() ? 0 : b.Text(e.soundName);
        p.actions = e.actions.empty() ? 0 : Actions(b, e.actions);
        parts.push_back(p);
        IfaceDialogEntry r{};
        r.active = e.active;
        r.id = e.id;
        r.special = e.special;
        r.specialKey = e.specialKey;
        r.time = e.time;
        r.soundID = e.soundID;
        // The action list is embedded in the entry, so its count is set here, while its pointer is
        // linked after the array is written.
        r.actions.count = u32(e.actions.size());
        records.push_back(r);
    }
    const u32 first = b.Records(records);
    for (size_t i = 0; i < records.size(); i++) {
        const u32 at = first + u32(i * sizeof(IfaceDialogEntry));
        if (parts[i].text)
            b.Link(at, &IfaceDialogEntry::text, parts[i].text);
        if (parts[i].name)
            b.Link(at, &IfaceDialogEntry::soundName, parts[i].name);
        if (parts[i].actions)
            b.Link(at, &IfaceDialogEntry::actions, &IfaceActionList::actions, parts[i].actions);
        // A negative index leaves the entry without a character; one past the last character makes
        // at() throw.
        if (o.dialog[i].chr >= 0)
            b.Link(at, &IfaceDialogEntry::chr, chars.at(size_t(o.dialog[i].chr)));
    }
    const u32 at = b.Record(IfaceDialogList{u32(records.size()), 0});
    b.Link(at, &IfaceDialogList::entries, first);
    return at;
}

// Writes the record that belongs to the object's type and returns its offset, or 0 for a type that
// has none. If `out` is given, it also notes where images, fonts and texture numbers ended up, so
// that a caller can find those places in the blob again.
u32 Sub(Blob& b, const Object& o, Written* out)
{
    switch (o.type) {
    case IFACE_DEF_IMAGE: {
        IfaceImageDef img{};
        img.type = o.imageType;
        img.blendMode = o.blend;
        img.value = o.value;
        u32 anim = 0, keys = 0;
        // An animated image without frames of its own gets a single frame, the object's value.
        const std::vector<u32> frames = o.frames.empty() ? std::vector<u32>{o.value} : o.frames;
        if (o.imageType == 3) {
            keys = b.Words(frames);
            IfaceTexAnim t{};
            t.anim.numKeys = u32(frames.size());
            t.anim.frameTime = 100;
            // A negative framesVar means no variable: the flag is then false and the index 0. The
            // text list below treats listVar the same way.
            t.fromVar = o.framesVar >= 0;
            t.var = u16(o.framesVar >= 0 ? o.framesVar : 0);
            anim = b.Record(t);
            b.Link(anim, &IfaceTexAnim::anim, &TextureKeyAnim::keys, keys);
        }
        const u32 at = b.Record(img);
        if (anim)
            b.Link(at, &IfaceImageDef::anim, anim);
        // Each texture is noted as the offset of the word that holds it and its number. For an
        // animated image these are the key words: keys at offset 64 with frames 3 and 9 give (64,
        // 3) and (68, 9). For a still image it is the slot of `value` in the record.
        if (out) {
            out->images.push_back(at);
            if (keys)
                for (size_t i = 0; i < frames.size(); i++)
                    out->textures.emplace_back(keys + u32(i * 4), frames[i]);
            else
                out->textures.emplace_back(b.Slot(at, &IfaceImageDef::value), o.value);
        }
        return at;
    }
    case IFACE_DEF_TEXT: {
        const u32 font = Font(b, o.typeDelay, o.typeSound, &o);
        if (out)
            out->fonts.push_back(font);
        const u32 strings = o.text.empty() ? 0 : Strings(b, o.text);
        u32 list = 0;
        if (!o.list.empty()) {
            // Two levels, as the packs lay lists out: `texts` names one
            // handle per entry, each of the entry's text table (its string's
            // handle, then 0).
            std::vector<u32> tables;
            for (const std::string& e : o.list) {
                const u32 table = b.Pointer(b.Text(e));
                b.U32(0);
                tables.push_back(table);
            }
            // The handles get a loop of their own, after all the tables, because they have to lie
            // side by side. Had each been written along with its table, the tables would stand
            // between them.
            u32 first = 0;
            for (size_t i = 0; i < tables.size(); i++) {
                const u32 at = b.Pointer(tables[i]);
                if (i == 0)
                    first = at;
            }
            IfaceStringList l{};
            l.count = u32(tables.size());
            l.fromVar = o.listVar >= 0;
            l.var = u16(o.listVar >= 0 ? o.listVar : 0);
            list = b.Record(l);
            b.Link(list, &IfaceStringList::texts, first);
        }
        IfaceText t{};
        t.width = 200;
        t.height = 20;
        // List mode follows from whether a list was written; it is not set separately on the
        // object.
        t.listMode = list ? 1 : 0;
        t.paragraph = o.paragraph;
        const u32 at = b.Record(t);
        b.Link(at, &IfaceText::font, font);
        if (strings)
            b.Link(at, &IfaceText::strings, strings);
        if (list)
            b.Link(at, &IfaceText::list, list);
        return at;
    }
    case IFACE_DEF_DIALOG: {
        if (!o.dialog.empty())
            return Dialog(b, o);
        // An object without entries still gets one, showing "..." for a time of 1000. Its `text`
        // is then used as the entry's sound name and not as the words shown.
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
        // Two points, the first all zero and the second at x = 10.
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
    // Types without a record of their own, such as IFACE_DEF_DEBUG_VECTORS, end here, and Write
    // then leaves the object's `sub` unlinked.
    default: return 0;
    }
}

} // namespace

// Writes a whole screen and returns the offset of its header. The order runs from the leaves up:
// the pieces of every object, the object array, the variables, the screen's events, and the header
// last, when all the offsets it links to are known. Several screens can share one blob.
u32 Write(Blob& b, const Screen& s, Written* out)
{
    // Offsets of one object's pieces, where 0 means not written. They are gathered for all objects
    // first, so that the object definitions can follow one another as an array.
    struct Parts {
        u32 sub = 0, anim = 0, record = 0, cell = 0, conditions = 0, states = 0, query = 0;
    };
    // A record at offset 0 would read as none.
    if (b.Size() == 0)
        b.U32(0);
    std::vector<Parts> parts;
    for (const Object& o : s.objects) {
        Parts p;
        p.sub = Sub(b, o, out);
        // Setting `anim` forces an animation record even without any keys; otherwise one non-empty
        // track is enough.
        if (o.anim || !o.rot.empty() || !o.pos.empty() || !o.scale.empty() || !o.color.empty() || !o.uv.empty()) {
            const u32 rot = b.Records(o.rot), pos = b.Records(o.pos), scale = b.Records(o.scale);
            const u32 color = b.Records(o.color), uv = b.Records(o.uv);
            IfaceObjAnim anim{};
            anim.rot.count = u32(o.rot.size());
            anim.pos.count = u32(o.pos.size());
            anim.scale.count = u32(o.scale.size());
            anim.color.count = u32(o.color.size());
            anim.uv.count = u32(o.uv.size());
            p.anim = b.Record(anim);
            if (rot)
                b.Link(p.anim, &IfaceObjAnim::rot, &KeyTrack::keys, rot);
            if (pos)
                b.Link(p.anim, &IfaceObjAnim::pos, &KeyTrack::keys, pos);
            if (scale)
                b.Link(p.anim, &IfaceObjAnim::scale, &KeyTrack::keys, scale);
            if (color)
                b.Link(p.anim, &IfaceObjAnim::color, &KeyTrack::keys, color);
            if (uv)
                b.Link(p.anim, &IfaceObjAnim::uv, &KeyTrack::keys, uv);
        }
        // Events, steps and the `next` links are reached only through this record. An object with
        // neither `active` nor a `record` number does not get one, and its events and steps are
        // left out of the blob.
        if (o.active || o.record) {
            const u32 events = Events(b, o.events);
            const u32 steps = b.Records(o.steps);
            IfaceRecord r{};
            r.id = o.record;
            r.noPress = o.noPress;
            for (int d = 0; d < 4; d++)
                r.next[d] = o.next[d];
            r.numSteps = u32(o.steps.size());
            r.events.count = u32(o.events.size());
            p.record = b.Record(r);
            if (events)
                b.Link(p.record, &IfaceRecord::events, &IfaceEventList::events, events);
            if (steps)
                b.Link(p.record, &IfaceRecord::steps, steps);
        }
        // A negative condType means no condition list. From 0 up a list is written even when it
        // has no conditions, with a count of 0 and no pointer.
        if (o.condType >= 0) {
            std::vector<u32> data;
            for (const Condition& c : o.conditions) {
                // Type 2 points to a code variable with its argument and type 1 to a variable
                // value. Any other type has no data and keeps a 0, so that `data` stays in step
                // with the conditions.
                if (c.type == 2) {
                    const u32 arg = b.Record(c.arg);
                    const u32 code = b.Record(IfaceCodeVar{c.code, 0});
                    b.Link(code, &IfaceCodeVar::arg, arg);
                    data.push_back(code);
                } else {
                    data.push_back(c.type == 1 ? b.Record(c.var) : 0);
                }
            }
            u32 first = 0;
            for (size_t i = 0; i < o.conditions.size(); i++) {
                IfaceCondition c{};
                c.type = o.conditions[i].type;
                c.value = o.conditions[i].value;
                const u32 at = b.Record(c);
                if (data[i])
                    b.Link(at, &IfaceCondition::data, data[i]);
                if (i == 0)
                    first = at;
            }
            IfaceConditionList list{};
            list.type = u8(o.condType);
            list.count = u32(o.conditions.size());
            p.conditions = b.Record(list);
            if (first)
                b.Link(p.conditions, &IfaceConditionList::conds, first);
        }
        if (!o.states.empty()) {
            std::vector<u32> anims;
            for (const State& st : o.states) {
                // A shown state gets one key in its `active` track; otherwise that track has a
                // count of 0 and no keys.
                const u32 on = st.shown ? b.Record(KeyActive{1, 0, {}, 0.0f}) : 0;
                const u32 actions = Actions(b, st.actions);
                const u32 pos = b.Records(st.pos);
                const u32 color = b.Records(st.color);
                IfaceStateAnim a{};
                a.active.count = on ? 1 : 0;
                a.pos.count = u32(st.pos.size());
                a.color.count = u32(st.color.size());
                a.actions.count = u32(st.actions.size());
                const u32 at = b.Record(a);
                if (on)
                    b.Link(at, &IfaceStateAnim::active, &KeyTrack::keys, on);
                if (pos)
                    b.Link(at, &IfaceStateAnim::pos, &KeyTrack::keys, pos);
                if (color)
                    b.Link(at, &IfaceStateAnim::color, &KeyTrack::keys, color);
                if (actions)
                    b.Link(at, &IfaceStateAnim::actions, &IfaceActionList::actions, actions);
                anims.push_back(at);
            }
            // The state records follow in their own loop, once all the animations are written, so
            // that they form an array. Its length goes into the object's numStates.
            for (size_t i = 0; i < o.states.size(); i++) {
                const u32 at = b.Record(IfaceStateDef{o.states[i].type, {}, o.states[i].value, 0});
                b.Link(at, &IfaceStateDef::anim, anims[i]);
                if (i == 0)
                    p.states = at;
            }
        }
        if (o.query)
        {
            // The one query byte is padded with zeros to a full aligned word.
            const u8 q[4] = {o.query, 0, 0, 0};
            b.Align(4);
            p.query = b.Bytes(q, sizeof q);
        }
        // The child is reached in two steps: the object points to this cell, and the cell points
        // to the child. `child` is an offset in the same blob, so the child has to be written
        // before this screen.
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
        d.linkId = o.linkId;
        d.anchor = o.anchor;
        d.pressable = o.pressable;
        d.numStates = u32(o.states.size());
        // Every entry starts at -1, because the zeroed record would hold 0, which as an index
        // names the first state.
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
        if (parts[i].conditions)
            b.Link(at, &IfaceObjectDef::conditions, parts[i].conditions);
        if (parts[i].states)
            b.Link(at, &IfaceObjectDef::states, parts[i].states);
        if (parts[i].query)
            b.Link(at, &IfaceObjectDef::query, parts[i].query);
    }

    u32 varList = 0;
    if (!s.vars.empty()) {
        // Parallel to `vars`: an entry stays 0 for a variable that is not of the code type, and
        // the loop below then links nothing for it.
        std::vector<u32> codes(s.vars.size(), 0);
        for (size_t i = 0; i < s.vars.size(); i++) {
            const Var& v = s.vars[i];
            if (v.type != IFACE_VAR_CODE)
                continue;
            // The first field tells how the argument is read: 1 if it names a variable, 0 if it is
            // a plain value.
            const u32 arg = b.Record(IfaceVarValue{s8(v.argIsVar ? 1 : 0), 0, v.arg});
            codes[i] = b.Record(IfaceCodeVar{v.code, 0});
            b.Link(codes[i], &IfaceCodeVar::arg, arg);
        }
        u32 first = 0;
        for (size_t i = 0; i < s.vars.size(); i++) {
            const Var& v = s.vars[i];
            IfaceVar r{};
            r.type = v.type;
            r.update = v.update;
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

// The delay ends up in the IfaceEvent record and the action in the definition it points to, as
// Events splits them.
Event EndAfter(u32 ms)
{
    Event e;
    e.type = IFACE_EVENT_TIMEOUT;
    e.delay = ms;
    e.action = 3; // the choices confirmed: the screen loads out
    return e;
}

// The first two objects are active and have record numbers; the others keep the default settings
// apart from their type and, for the text, its string.
std::vector<Object> EveryKind()
{
    std::vector<Object> v;
    Object image;
    image.value = 3;
    image.active = 1;
    image.record = 1;
    v.push_back(image);
    // Copied from the still image, so it keeps value 3, and having no frames it is written with
    // that one texture as its only key.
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

// All screens are written into the data of a single pack. The number paired with each screen is
// the one its script is listed under; the screen's own `id` goes separately into its header.
PackWriter::Archive InterfaceArchive(const std::vector<std::pair<u32, Screen>>& screens, u32 packId,
                                     PackWriter::Layout layout)
{
    PackWriter::Archive a(layout);
    PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, packId);
    // The number of scripts is announced before any of them is set, and the loop then fills the
    // entries by index.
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

// Copies a finished blob into the extra heap and turns its pointers into handles. Inside a blob a
// pointer is an offset from the start, so adding the handle of the copy's base is enough: offset
// 0x40 with a base handle of 0x1000 becomes 0x1040.
Placed::Placed(const PackWriter::Blob& b)
{
    // The arena has to be there before memory is taken from its heap.
    TestEnv::EnsureArena();
    size_ = b.Size();
    // An empty blob still asks for 4 bytes, so a null result can only mean that the heap had no
    // room.
    base_ = static_cast<u8*>(OSAllocFromHeap(Port_ExtraHeap(), size_ ? size_ : 4));
    if (!base_)
        throw std::runtime_error("Placed: the extra heap is full");
    memcpy(base_, b.Host().data(), size_);
    const u32 baseHandle = Port_PtrToHandle(base_);
    // Only the listed slots are moved; every other word keeps its value. The addition must happen
    // once per slot, since a second pass would add the base again.
    for (u32 slot : b.Pointers()) {
        u32 v;
        memcpy(&v, base_ + slot, 4);
        v += baseHandle;
        memcpy(base_ + slot, &v, 4);
    }
}

// Handles and pointers into the copy must not be used after this.
Placed::~Placed() { OSFreeToHeap(Port_ExtraHeap(), base_); }

// `at` is an offset in the original blob, such as the one Write returns; the copy keeps the same
// layout.
u32 Placed::Handle(u32 at) const { return Port_PtrToHandle(base_ + at); }

} // namespace ScriptBuilder

#include <map>
#include <memory>

namespace ScriptBuilder {

// Makes a screen with one default object the first time an id is asked for and returns that same
// screen on later calls. The map owns it until the program ends, so callers must not free it, and
// a change made through the pointer is still there at the next call.
InterfaceHeader* SmallScreen(u16 id)
{
    static std::map<u16, std::unique_ptr<PlacedScreen>> screens;
    // Looking up a new id adds an empty entry. If building the screen throws, the entry stays
    // empty and the next call tries again.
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
