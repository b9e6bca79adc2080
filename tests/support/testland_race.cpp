// testland_race.cpp -- the race of a driving world: a lap objective on a world
// variable, with a done variable that swaps its template, shown on a screen
// that the level's start opens once the target arrow points ahead; and an
// opening line, spoken on a screen of its own, whose recorded voice lives in
// an audio archive beside the world's; and the lap's checkpoints, each an
// objective of its own that points the arrow at the next. Every player's
// start (ports 1 to 4) has the lap for its car, whose end completes the round
// in that player's name: the finish a drag race between people is judged by.
#include <cstring>
#include <string>
#include <vector>

#include "components.h"
#include "level_state_fields.h"
#include "emitter_writer.h"
#include "script_builder.h"
#include "script_writer.h"
#include "sound_sequence.h"
#include "testland.h"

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

u32 ObjectiveInfo(Blob& b, u8 id, u8 mode, u32 value, u32 done, const std::string& text, const std::string& doneText)
{
    WorldObjectiveInfo info{};
    info.type = 1; // a world variable's value
    info.mode = mode;
    info.id = id;
    const u32 infoAt = b.Record(info);
    b.Link(infoAt, &WorldObjectiveInfo::done, done);
    b.Link(infoAt, &WorldObjectiveInfo::value, value);
    b.Link(infoAt, &WorldObjectiveInfo::text, b.Pointer(b.Text(text)));
    b.Link(infoAt, &WorldObjectiveInfo::doneText, b.Pointer(b.Text(doneText)));
    return infoAt;
}

// The world's variables (laps, done, then a done variable for each checkpoint
// before the start line, then as many for each of `laps` more players' laps)
// and the objectives on them: the lap's first, then the checkpoints'. Answers
// where the variable list starts: a script names a variable by its slot there.
u32 Objectives(Blob& b, u32 worldAt, const Race& r, u32 laps)
{
    const u32 extra = r.checkpoints.empty() ? 0 : u32(r.checkpoints.size() - 1);
    std::vector<u32> variables = {Variable(b, kLapsVariable), Variable(b, kDoneVariable)};
    for (u32 i = 0; i < extra * (1 + laps); i++)
        variables.push_back(Variable(b, u8(kFirstCheckpointVariable + i)));
    const u32 list = b.Align(4);
    for (u32 v : variables)
        b.Pointer(v);
    b.Set(worldAt, &::World::numVariables, u32(variables.size()));
    b.Link(worldAt, &::World::variables, list);

    std::vector<u32> infos = {
        ObjectiveInfo(b, kObjectiveId, kObjectiveShown, variables[0], variables[1], r.objective, r.objectiveDone)};
    for (u32 i = 0; i < extra; i++) {
        const std::string name = "Checkpoint " + std::to_string(i + 1);
        infos.push_back(ObjectiveInfo(b, u8(kObjectiveId + 1 + i), 0, variables[2 + i], variables[2 + i], name,
                                      name + " passed"));
    }
    const u32 objectives = b.Records(std::vector<WorldObjective>(infos.size()));
    for (u32 i = 0; i < infos.size(); i++)
        b.Link(objectives + i * u32(sizeof(WorldObjective)), &WorldObjective::info, infos[i]);
    b.Set(worldAt, &::World::numObjectives, u32(infos.size()));
    b.Link(worldAt, &::World::objectives, objectives);
    return list;
}

u32 Word(f32 f)
{
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Sets (or adds to) the variable of `slot`.
ScriptWriter::Action Change(u32 token, u32 slot, f32 by)
{
    return {ACTION_VARIABLE_CHANGE_VALUE, {{token, 1, slot, OPERAND_CONSTANT, Word(by)}, 1u << 2}, 0, 1};
}

// The people's starts besides tile 0 (ports 2 to 4): each has a lap of its own.
std::vector<u32> OtherPlayers(const std::vector<StartTile>& tiles)
{
    std::vector<u32> out;
    for (u32 t = 1; t < tiles.size(); t++)
        if (tiles[t].port >= 2 && tiles[t].port <= 4)
            out.push_back(t);
    return out;
}

// One player's lap: each checkpoint fires for the car of tile `tile` inside
// its airbox once the one before is done, so driving through them out of
// order counts nothing. Tile 0's lap is the level's: its checkpoints point the
// arrow on and its end counts the lap objective. At the start line every lap
// locks all the start tiles' controls, ends the level won `winAfterMs` later
// and completes the round for its port; online the round is held there until
// the host names who finished first, whose lap's end then runs everywhere.
void Lap(Pack& p, u32 variables, u32 doneFrom, u32 tilesAt, const std::vector<StartTile>& tiles, u32 tile,
         u32 checkpointsAt, const Race& r)
{
    using namespace ScriptWriter;
    Blob& b = p.data;
    const u32 n = u32(r.checkpoints.size());
    const bool level = tile == 0;
    const auto doneSlot = [&](u32 i) { return variables + 4 * (i + 1 == n ? 1 : doneFrom + i); };
    const u32 tileAt = tilesAt + tile * u32(sizeof(TileCar));
    for (u32 i = 0; i < n; i++) {
        const u32 volume = checkpointsAt + i * u32(sizeof(WorldVolume));
        Script s{TRIGGER_AIRBOX_ENTERED, {{1, volume, 1, tileAt}, (1u << 1) | (1u << 3)}, {}, {}};
        if (i)
            s.conditions.push_back(
                {TRIGGER_VARIABLE_VALUE_CHECK, {{1, doneSlot(i - 1), OPERAND_CONSTANT, Word(1.0f), TAC_EQUAL}, 1u << 1}});
        if (i + 1 < n || level)
            s.actions.push_back(Change(TAC_SET, doneSlot(i), 1.0f));
        if (i + 1 < n) {
            if (level)
                s.actions.push_back(
                    {ACTION_TARGET_ARROW_SET_TARGET, {{kTargetPosition, b.Record(r.checkpoints[i + 1])}, 1u << 1}, 0, 1});
        } else {
            if (level)
                s.actions.push_back(Change(TAC_ADD, variables, 1.0f));
            const u32 count = u32(tiles.size());
            Block lock{{TAC_LOCK_CONTROL, 0, count}, 0};
            for (u32 t = 0; t < count; t++) {
                lock.words.push_back(tilesAt + t * u32(sizeof(TileCar)));
                lock.offsets |= u64(1) << (3 + t);
            }
            s.actions.push_back({ACTION_VEHICLE_CHANGE_CONTROL, lock, 0, 1});
            s.actions.push_back({ACTION_END_LEVEL, {{4, 0}}, s32(r.winAfterMs), 1});
            s.actions.push_back({ACTION_ROUND_COMPLETE, {{u32(tiles[tile].port)}}, 0, 1});
        }
        ScriptWriter::Add(p, s);
    }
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
    if (FormOf(layout) != ModelForm::None)
        p.data.Link(written.images.at(0), &IfaceImageDef::value, WriteArrowModel(p.data, FormOf(layout)));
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

void AddRace(Pack& p, u32 worldAt, u32 tilesAt, const std::vector<StartTile>& tiles, u32 checkpointsAt, const Race& r,
             Layout layout)
{
    using namespace ScriptWriter;
    Blob& b = p.data;
    const std::vector<u32> others = OtherPlayers(tiles);
    const bool laps = !r.checkpoints.empty() && checkpointsAt && tilesAt && !tiles.empty();
    const u32 variables = Objectives(b, worldAt, r, laps ? u32(others.size()) : 0);
    const u32 target = b.Record(r.checkpoints.empty() ? r.arrowAt : r.checkpoints[0]);
    const u32 race = RaceScreen(p, layout), talk = TalkScreen(b, r);
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START,
                          {},
                          {},
                          {{ACTION_TARGET_ARROW_SET_TARGET, {{kTargetPosition, target}, 1u << 1}, 0, 1},
                           {ACTION_INTERFACE_PLAY, {{race}, 1u}, 0, 1},
                           {ACTION_INTERFACE_PLAY, {{talk}, 1u}, 0, 1}}});
    if (!laps)
        return;
    // Tile 0's done variables follow laps and done; each other player's follow the last ones.
    const u32 perLap = u32(r.checkpoints.size() - 1);
    Lap(p, variables, 2, tilesAt, tiles, 0, checkpointsAt, r);
    for (u32 k = 0; k < others.size(); k++)
        Lap(p, variables, 2 + perLap * (k + 1), tilesAt, tiles, others[k], checkpointsAt, r);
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
