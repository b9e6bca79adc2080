// script_builder.h -- interface screens written into a pack blob: a header,
// its objects of every kind with their own records (image, text and font,
// dialog, box, line, polygon, debug text, child screens), selection records
// with their events, and the screen's variables and events. Stored through
// PackWriter::Blob, so the same screen comes out in either byte order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "iface_script.h"
#include "pack_writer.h"

namespace ScriptBuilder {

/** An entry of an action list: `type` 1 sets `object`'s `state`, 2 a code variable, 3 a screen variable. */
struct Action {
    u8 type = 3;
    u8 state = 0;
    u32 object = 0;
    u32 code = 0;         // type 2: the code variable's number
    IfaceVarValue arg{};  // type 2: its argument
    IfaceVarValue value{}; // types 2 and 3 (type 3 writes variable `value.var`)
};

/** An event of a header or of a selection record. */
struct Event {
    u8 type = IFACE_EVENT_A;
    u32 delay = 0;
    u8 action = 12; // nothing
    u16 id = 0;
    s64 target = -1; // blob offset of a header to go to or open; -1 none
    u8 flags = 0;
    s32 delta = 0;
    u32 movie = 0;
    std::vector<IfaceEventMod> mods;
    std::vector<IfaceVarValue> args; // actions 6, 15 (two) and 17 (one)
    std::vector<Action> actions;     // action 11's list, in place of a target
    std::vector<u8> bytes;           // actions 13 and 14
};

/** The timeout event that ends a screen `ms` after it opens (its load-out follows). */
Event EndAfter(u32 ms);

/** An object's condition: `type` 1 compares screen variable `var`, 2 code variable `code`. */
struct Condition {
    u8 type = 1;
    s32 value = 0;
    IfaceVarValue var{}; // type 1: `value` names the variable
    u32 code = 0;        // type 2
    IfaceVarValue arg{}; // type 2: the code variable's argument
};

/** A state record: the object state it animates, its time, entry actions and tracks. */
struct State {
    u8 type = 1;
    u32 value = 0;
    bool shown = true;           // an on/off track of one key that shows the object
    std::vector<Action> actions; // run as the state starts
    std::vector<KeyScale> pos;   // position keys
    std::vector<KeyColor> color; // colour keys
};

/** A speaker of a dialog: its animations (each a list of textures, 100 ms a frame), texts, colour and scale. */
struct DialogChar {
    std::vector<std::vector<u32>> idle, talk, special;
    std::string valueA, valueB; // empty: none
    bool font = true;
    bool hasColor = false;
    u32 color = 0;
    bool hasQuad = false;
    Vector4 quad{};
};

/** A dialog entry; `chr` indexes the object's characters, -1 none. */
struct DialogEntry {
    u8 active = 1, id = 0, special = 0, specialKey = 0;
    s32 time = 1000;
    u32 soundID = 0;
    std::string soundName; // empty: no recorded line
    std::string text = "..."; // empty: none
    s32 chr = -1;
    std::vector<Action> actions;
};

struct Object {
    u8 type = IFACE_DEF_IMAGE;
    u8 role = 0;
    u8 active = 0;
    u8 record = 0;  // record id; a record is written when it or `active` is set
    u8 input = 0;
    u16 id = 0;
    s16 anchor = 0;
    u8 imageType = 0;
    u8 blend = 0;   // an image's blend mode (0 opaque, 2 added)
    u32 value = 0;  // texture or geometry id of an image
    std::string text; // a text's one string; a dialog entry's sound name
    u32 linkId = 0; // the id owners link things to (a menu car's object)
    s64 child = -1; // child kinds: blob offset of the child screen's header
    std::vector<Event> events; // the record's
    bool anim = true; // an empty set of base tracks
    u8 pressable = 0;
    u8 noPress = 0;
    u8 next[4] = {}; // record ids reached by up, down, left, right
    std::vector<IfaceStep> steps;
    s32 condType = -1; // the condition list's type; -1 none
    std::vector<Condition> conditions;
    std::vector<State> states;
    std::vector<KeyScale> rot; // base rotation keys
    std::vector<KeyScale> pos, scale; // base position and scale keys
    std::vector<KeyColor> color;      // base colour keys
    std::vector<KeyUV> uv;            // base texture-coordinate keys; none: every corner at (0, 0)
    u8 query = 0;              // role 2: the owner's value counts
    s32 typeDelay = 0;         // a text's font
    bool typeSound = false;    // a text's font plays a sample per character
    // A text's font cells: case mode, cell side and advance; `fontCell` 0 keeps
    // the small default font (8 x 8, advance 1, 'A' spaced by hand).
    u8 fontCase = 0, fontCell = 0;
    f32 fontSpacing = 0.0f;
    std::vector<std::string> list; // a text's list of names (listMode 1); empty: none
    s32 listVar = -1;          // the variable picking the list's entry; -1 none
    u8 paragraph = 0;          // the text is a paragraph
    std::vector<u32> frames;   // an animated image's textures
    s32 framesVar = -1;        // the variable picking its frame; -1 plays them by time
    std::vector<DialogEntry> dialog; // a dialog's entries; empty: one entry of 1,000 ms
    std::vector<DialogChar> chars;   // their speakers
};

struct Var {
    u8 type = IFACE_VAR_CONST;
    u8 save = 0;
    s32 min = 0, max = 0, offset = 0;
    u32 code = 0;   // code variables: the number
    u16 arg = 0;
    bool argIsVar = false;
    u8 update = 0; // read again every frame
};

struct Screen {
    u16 id = 0;
    u32 layer = 5;
    u8 mode = 0;
    u32 loadIn = 0, loadOut = 0;
    std::vector<Object> objects;
    std::vector<Var> vars;
    std::vector<Event> events;
};

/** Where a written screen's fonts and image records lie, for texture references. */
struct Written {
    std::vector<u32> fonts;  // IfaceFont records of its texts
    std::vector<u32> images; // IfaceImageDef records, in object order
    // The words of its images that hold a texture number (a still image's
    // value, an animated image's frames), each with the number the screen gave.
    std::vector<std::pair<u32, u32>> textures;
};

/** Writes the screen into `b`; the header's offset. `out` (optional) receives its fonts and images. */
u32 Write(PackWriter::Blob& b, const Screen& s, Written* out = nullptr);

/** One object of every kind (two images, a text, a dialog, a box, a line, a polygon, a debug text, vectors). */
std::vector<Object> EveryKind();

/** An archive of one interface pack (type 1) holding the screens, script i with id `ids[i]`. */
PackWriter::Archive InterfaceArchive(const std::vector<std::pair<u32, Screen>>& screens, u32 packId,
                                     PackWriter::Layout layout = PackWriter::Layout::PC);

} // namespace ScriptBuilder

namespace ScriptBuilder {

/**
 * Screens laid in a block of the extra heap with their offsets turned into
 * handles, for tests that open screens without loading a pack; the block is
 * bounded like a pack's, so reads past it are refused.
 */
class Placed {
public:
    /** Places a copy of the blob. */
    explicit Placed(const PackWriter::Blob& b);
    ~Placed();
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;

    /** The record at blob offset `at`. */
    template <class T> T* At(u32 at) const { return reinterpret_cast<T*>(base_ + at); }
    u32 Handle(u32 at) const;
    u32 Size() const { return size_; }

private:
    u8* base_ = nullptr;
    u32 size_ = 0;
};

/** One screen placed: its header at `header()`. */
struct PlacedScreen {
    PackWriter::Blob blob;
    u32 at = 0;
    explicit PlacedScreen(const Screen& s) : at(Write(blob, s)), placed(blob) {}
    Placed placed;
    InterfaceHeader* header() const { return placed.At<InterfaceHeader>(at); }
};

} // namespace ScriptBuilder

namespace ScriptBuilder {
/** A placed screen of one image with that id, made once per program. */
InterfaceHeader* SmallScreen(u16 id = 0);
} // namespace ScriptBuilder
