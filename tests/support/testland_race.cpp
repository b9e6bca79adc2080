// testland_race.cpp -- the race of a driving world: a lap objective on a world
// variable, with a done variable that swaps its template, shown on a screen
// that the level's start opens once the target arrow points ahead; and an
// opening line, spoken on a screen of its own, whose recorded voice lives in
// an audio archive beside the world's. Later goals (checkpoints) add their own
// objectives and point the arrow anew; the variables stay the world's.
#include <string>
#include <vector>

#include "components.h"
#include "emitter_writer.h"
#include "script_builder.h"
#include "script_writer.h"
#include "sound_sequence.h"
#include "testland.h"

// Only this writer lays the level's variables.
RECORD_FIELDS(WorldVariable, &R::reserved0, &R::active, &R::id, &R::reserved3, &R::value, &R::reserved8, &R::mode);

using namespace PackWriter;

namespace Testland {

namespace {

// A screen fills an objective's text as it opens only in this mode.
constexpr u8 kObjectiveShown = 23;
constexpr u8 kRoleDialogText = 33, kRoleDialogPicture = 34, kRoleTargetArrow = 31, kRoleObjective = 52;
constexpr u16 kNoTexture = 0xFFFF;
constexpr u32 kTargetPosition = 6; // the arrow's target kind: a position of the pack
// The line: a 660 Hz sine of a quarter second.
constexpr u32 kLineRate = 22050;

KeyScale At(f32 x, f32 y, f32 z = 0.0f) { return KeyScale{{x, y, z, 1}, 0, 0, {}, 0, {}}; }

u32 Variable(Blob& b, u8 id)
{
    WorldVariable v{};
    v.active = 1;
    v.id = id;
    return b.Record(v);
}

// The world's variables (laps, done) and its one objective on them.
void Objective(Blob& b, u32 worldAt, const Race& r)
{
    const u32 laps = Variable(b, kLapsVariable), done = Variable(b, kDoneVariable);
    const u32 list = b.Align(4); // scripts name a variable by its slot here
    b.Pointer(laps);
    b.Pointer(done);
    b.Set(worldAt, &::World::numVariables, 2u);
    b.Link(worldAt, &::World::variables, list);

    WorldObjectiveInfo info{};
    info.type = 1; // a world variable's value
    info.mode = kObjectiveShown;
    info.id = kObjectiveId;
    const u32 infoAt = b.Record(info);
    b.Link(infoAt, &WorldObjectiveInfo::done, done);
    b.Link(infoAt, &WorldObjectiveInfo::value, laps);
    b.Link(infoAt, &WorldObjectiveInfo::text, b.Pointer(b.Text(r.objective)));
    b.Link(infoAt, &WorldObjectiveInfo::doneText, b.Pointer(b.Text(r.objectiveDone)));
    const u32 objective = b.Record(WorldObjective{});
    b.Link(objective, &WorldObjective::info, infoAt);
    b.Set(worldAt, &::World::numObjectives, 1u);
    b.Link(worldAt, &::World::objectives, objective);
}

// The objective's text at the top in the menu font, and the target arrow (a
// model only where the layout draws the world's models).
u32 RaceScreen(Pack& p, PackWriter::Layout layout)
{
    ScriptBuilder::Screen s;
    s.id = kRaceScreenId;
    ScriptBuilder::Object text;
    text.type = IFACE_DEF_TEXT;
    text.role = kRoleObjective;
    text.id = kObjectiveId;
    text.text = "Laps";
    text.states = {ScriptBuilder::State{1}};
    text.pos = {At(kMenuTextX, 40.0f)};
    text.color = {KeyColor{{255, 255, 255, 255}, 0, 0, {}, 0.0f}};
    text.fontCase = 1;
    text.fontCell = u8(kMenuFontCell);
    text.fontSpacing = f32(kMenuFontCell);
    ScriptBuilder::Object arrow;
    arrow.imageType = 1; // a model
    arrow.role = kRoleTargetArrow;
    arrow.states = {ScriptBuilder::State{1}};
    // Its z lowers it below the middle of the view, in front of the camera, so it is seen from above.
    arrow.pos = {At(0.0f, 0.0f, -8.0f)};
    s.objects = {text, arrow};
    ScriptBuilder::Written written;
    const u32 at = ScriptBuilder::Write(p.data, s, &written);
    const u32 font = AddMenuFontTexture(p, layout);
    for (u32 f : written.fonts)
        p.Texture(f, &IfaceFont::texture, font);
    if (layout == Layout::PC || layout == Layout::GameCube)
        p.data.Link(written.images.at(0), &IfaceImageDef::value, WriteArrowModel(p.data, layout == Layout::GameCube));
    return at;
}

// One entry of `lineMs` spoken by a speaker whose picture draws nothing, its
// text in the dialog text object; the screen loads out after it.
u32 TalkScreen(Blob& b, const Race& r)
{
    ScriptBuilder::Screen s;
    s.id = kTalkScreenId;
    ScriptBuilder::Object picture;
    picture.role = kRoleDialogPicture;
    picture.value = kNoTexture;
    picture.states = {ScriptBuilder::State{1}};
    ScriptBuilder::Object text;
    text.type = IFACE_DEF_TEXT;
    text.role = kRoleDialogText;
    text.states = {ScriptBuilder::State{1}};
    text.pos = {At(kMenuTextX, 400.0f)};
    ScriptBuilder::DialogChar speaker;
    speaker.idle = {{kNoTexture}};
    speaker.talk = {{kNoTexture}};
    speaker.valueA = "Marshal";
    ScriptBuilder::DialogEntry line;
    line.time = r.lineMs;
    line.chr = 0;
    line.text = "Go";
    line.soundName = kTalk;
    line.soundID = kRaceLine;
    ScriptBuilder::Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    dialog.states = {ScriptBuilder::State{1}};
    dialog.chars = {speaker};
    dialog.dialog = {line};
    // The dialog object last: the objects it sets up exist when it starts its entry.
    s.objects = {picture, text, dialog};
    return ScriptBuilder::Write(b, s);
}

} // namespace

void AddRace(Pack& p, u32 worldAt, const Race& r, Layout layout)
{
    using namespace ScriptWriter;
    Blob& b = p.data;
    Objective(b, worldAt, r);
    const u32 target = b.Record(r.arrowAt);
    const u32 race = RaceScreen(p, layout), talk = TalkScreen(b, r);
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START,
                          {},
                          {},
                          {{ACTION_TARGET_ARROW_SET_TARGET, {{kTargetPosition, target}, 1u << 1}, 0, 1},
                           {ACTION_INTERFACE_PLAY, {{race}, 1u}, 0, 1},
                           {ACTION_INTERFACE_PLAY, {{talk}, 1u}, 0, 1}}});
}

void AddTalk(Build& b, const Model& m)
{
    bool race = m.world.race.has_value();
    for (const Level& w : m.extraWorlds)
        race = race || w.race.has_value();
    if (!race)
        return;
    Pack& p = b.Archive(kTalk).AddPack(DATAPACK_AUDIO, kRaceLine);
    p.BeginScripts(1);
    Sound voice;
    voice.rate = kLineRate;
    voice.samples = kLineRate / 4;
    voice.sineHz = 660.0f;
    voice.amplitude = 8000;
    p.AddSound(Samples(voice), voice.rate);
    EmitterWriter::SoundSeqSpec seq;
    seq.duration = 250;
    seq.keys.push_back({0.0f, 1, 0, 0});
    const EmitterWriter::SoundSeqAt made = EmitterWriter::Write(p.data, seq);
    for (u32 sound : made.sounds)
        p.Sound(sound, &SoundSeqSound::sample, 0);
    p.SetScript(0, made.info, kRaceLine);
}

} // namespace Testland
