// testland.h -- the synthetic data folder that a real `game --data` can start
// on, as a model: the "mcp" pack with its start-up steps and one progression
// script, the world (world, world texture and collision packs, quadrants with
// their instances and items, start tiles, sounds and triggers), the item, car,
// interface and share packs they name. `Default()` is the folder the tests
// share; a test changes a copy of it and writes that. Expected answers are
// read from the model, not repeated in the tests.
//
// Each component adds its own content to the archives through its own
// function in its own file (testland_<component>.cpp), listed once in
// testland.cpp.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collision_writer.h"
#include "geometry_writer.h"
#include "pack_writer.h"
#include "port.h"
#include "lights.h"
#include "world.h"

namespace ScriptBuilder {
struct Screen;
struct Written;
}

namespace Testland {

// Names the data folder's archives use.
constexpr const char* kWorld = "testland";   // world, world texture and collision packs
constexpr const char* kItems = "testitems";  // item packs and share pack 3
constexpr const char* kCars = "testcars";    // car packs and share pack 2
constexpr const char* kMenus = "testmenu";   // interface packs
constexpr const char* kShare = "FK_share";   // the MCP's share pack, also the folder's data marker

// Interface packs of kMenus, by id (each pack's one script has the same id).
constexpr u32 kMenuTitle = 0;    // the title screen's menu
constexpr u32 kMenuStartup = 1;  // the start-up step's screen
constexpr u32 kMenuLoading = 2;  // the level's loading screen
constexpr u32 kMenuWin = 3;      // the screen of the won level's closing sequence

// The MCP's progression scripts: 0 to kProgressions - 1, each of one level on
// the model's world, but for battle's, which plays on the first extra world
// when there is one. One Player's Drag Race, Battle and Joyride start these.
constexpr u32 kProgressions = 8;
constexpr u32 kProgressionDrag = 2, kProgressionBattle = 3, kProgressionJoyride = 4;
constexpr u32 kProgressionMpDrag = 5;   // the first of the multi-player ones
constexpr u32 kProgressionMpBattle = 7; // the multi-player battle the built menus start
// The default folder's battle arena (its first extra world).
constexpr const char* kArena = "testarena";

// The link id of the car and item selects' objects that show the menu car,
// and the place of the selects' panes: where the menu car is made.
constexpr u32 kMenuCarLink = 5;
constexpr Vector4 kMenuCarAt{0.0f, -7.0f, 30.0f, 1.0f};

// Header ids of a car's heads-up screens for one, two and four views.
constexpr u16 kHudOneView = 40, kHudTwoViews = 41, kHudFourViews = 42;
// Each shows the speed as its first text and, last, as a needle turning about
// z from 0 at speed 0 to kHudNeedleSweep at kHudTopSpeed.
constexpr f32 kHudTopSpeed = 200.0f, kHudNeedleSweep = -4.712389f;

/**
 * The terrain of every testland world (polygon mode, 100-unit cells over
 * -500..500 in x and z, -50..50 in y): a floor at y = 0 over x -150..500 and
 * z -150..300 under the start tiles, a ramp rising along +x from (100, 0) to
 * (150, 25) over z -50..50 from which a car lands on the floor, and a wall
 * standing on the floor at x = -150 facing +x over z -100..100, y 0..50.
 * Surfaces: 0 floor, 1 ramp, 2 wall.
 */
CollisionWriter::Level Terrain();

/** A start tile. Tile 0 is player 1's (its car is the one chosen for port 1). */
struct StartTile {
    Vector4 pos{};
    u8 port = 5;          // 1 for player 1
    u32 vehicle = u32(-1); // the stored car; -1: none chosen
    bool respawn = false;  // a player whose car dies comes back here; false: the player leaves the level
    // A computer's tile whose car comes when a camera is between `nearDist`
    // and `farDist` of it and goes once every camera is `farDist` or more from
    // the car; with `respawn` it comes again.
    bool dynamic = false;
    f32 nearDist = 10.0f, farDist = 100.0f;
    bool waits = false; // its computer driver's script (ParkScript) keeps the car where it stands
    bool races = false; // its computer driver's script (RaceScript) drives the race line
};

/** An item placed in a quadrant: a fixed id, or QUAD_ITEM_NONE and a random id in [lo, hi]. */
struct PlacedItem {
    Vector4 pos{};
    u16 id = QUAD_ITEM_NONE;
    u8 lo = 0, hi = 0;
    s32 respawn = 5000;
    u32 mode = QUAD_ITEM_ON; // on: it spawns at the level's first item tick
};

/** A placed object: a thing record with a bounding box; a crate's record is a box shape of those bounds that weighs 10. */
struct Instance {
    Vector4 pos{};
    Vector4 bboxMin{-1, -1, -1, 1}, bboxMax{1, 1, 1, 1};
    bool crate = false;
};

/** An effect point whose emitter starts one of `effects` empty event sequences every `delayMs`. */
struct EffectPoint {
    Vector4 pos{};
    u32 effects = 2;
    s32 delayMs = 500;
    // Non-zero: instead of an emitter, a lamp (testland_lights.cpp): a corona
    // that fades in from black over this many ms, with a ray-tested lens flare.
    u16 coronaFadeMs = 0;
    // Instead of empty effects: one blast that shakes the pads round the
    // point (testland_damage.cpp), its emitter off until the level's start
    // switches it on, then spent.
    bool startBlast = false;
};

struct Quadrant {
    std::vector<Instance> instances;
    std::vector<PlacedItem> items;
    std::vector<EffectPoint> fx;
    bool displayList = true; // its quadrant pack draws one list with world shader 0, textured by world texture 0
    // Its space, an axis box as a BSP; none (lo == hi) makes it a world quadrant.
    Vector4 lo{}, hi{};
    std::vector<u32> neighbours; // indices of the quadrants beside it
};

/**
 * A world texture, in the texture writer's layout. Format 4 is compressed
 * blocks (sides a multiple of 8): `colour` on every other texel, the others
 * see-through.
 */
struct Texture {
    u16 format = 1;
    u16 across = 8, rows = 8;
    u32 colour = 0xFF8040FF; // RGBA, every texel (every other one with `checker`)
    bool checker = false;
    u32 colour2 = 0x000000FF; // with `checker`: the other texels
};

/** A 16-bit sound: a sawtooth, or a sine of `sineHz` at amplitude `amplitude`. */
struct Sound {
    u32 rate = 22050;
    u32 samples = 64;
    f32 sineHz = 0.0f;
    s16 amplitude = 16000;
    bool loop = false; // loops whole
};

/** A speaker of the world: sound `sound` of the world pack, played from `pos` by the play state. */
struct Speaker {
    Vector4 pos{};
    u32 sound = 0; // or kShareSound | i: sound i of the MCP's share pack
    f32 volume = 1.0f, pitch = 1.0f;
    f32 nearDist = 100.0f, farDist = 500.0f;
    s32 seqSound = -1;     // >= 0: a sound sequence that plays this world sound again every `seqEveryMs` (64 times)
    f32 seqEveryMs = 250.0f;
};

/** A sphere volume of the level's volume grid; fog volumes carry `fog`, reverb volumes `reverb`. */
struct Volume {
    u32 type = VOLUME_FOG;
    Vector4 center{};
    f32 radius = 10.0f;
    VolumeFog fog{};
    VolumeReverb reverb{};
    VolumeLight light{}; // VOLUME_LIGHT
};

/**
 * The cameras' part of a level (testland_cameras.cpp): the world's camera
 * effect emitter, kept ahead of each camera by its car's velocity times
 * `fxLead`, and two level timers: at `lookAtMs` every camera looks from
 * `lookFrom` to `lookAt`, both in the axes of tile 0's car, with field of view
 * `fov`; at `playerMs` they return to the player camera.
 */
struct CameraShow {
    f32 fxLead = 0.5f;
    u32 lookAtMs = 5000, playerMs = 8000;
    f32 fov = 50.0f;
    Vector4 lookFrom{8.0f, 4.0f, -8.0f, 1.0f}, lookAt{0.0f, 1.0f, 0.0f, 1.0f};
};

/** A static object the world draws: a converted model placed unrotated at `pos`. */
struct Prop {
    GeomWriter::Model model;
    Vector4 pos{};
};

/**
 * What the world quadrant draws in a PC or GameCube folder: a ground of world
 * texture `groundTexture` in vertex colour `groundColor` over [groundLo,
 * groundHi] in x and z at y 0, listed in the quadrant pack, and static objects
 * of the world pack. PC folders hold the models converted, GameCube folders
 * as display lists that convert to the same models when their packs load.
 */
struct Scene {
    // The models as display lists in any layout: a PC folder that holds the
    // GameCube packs' content little-endian, the byte-order tests' twin.
    bool gameCubeModels = false;
    Vector4 groundLo{}, groundHi{};
    u32 groundTexture = 0;
    f32 groundTile = 0; // > 0: the world units one repeat of the texture spans; 0: it repeats 8 times each way
    GXColor groundColor{255, 255, 255, 255};
    Prop block;     // one opaque group in its vertex colour
    Prop litBlock;  // one lit group
    Prop car;       // a body, lit panels and a blended window, in that group order
    Prop carShadow; // the car's shadow model, above it
};

/** The parked car beside player 1's start tile, two blocks and the ground under them. */
Scene ParkedCarScene();

/**
 * The race of a level (testland_race.cpp): a lap objective whose template
 * shows the laps variable's value until the done variable is set, on a
 * screen that the level's start opens after pointing the target arrow at
 * `arrowAt` (the first checkpoint when there are any), and an opening line of
 * `lineMs` whose recorded voice is audio pack kRaceLine of the kTalk archive.
 *
 * With `checkpoints` the lap is driven: each is an airbox sphere of
 * `checkpointRadius` (after the level's own volumes) and a world objective on
 * a done variable of its own (ids from kFirstCheckpointVariable); the last is
 * the start line, whose objective is the lap objective. Player 1's car (tile
 * 0) entering one, once the one before is done, sets its done variable and
 * points the arrow at the next; the start line instead counts the lap, locks
 * every start tile's controls, wins the level `winAfterMs` later and
 * completes the round for port 1. The car of every other start of ports 2 to
 * 4 has a lap of its own (done variables after tile 0's, no arrow, no lap
 * count) whose end does the same for its port.
 */
struct Race {
    std::string objective = "Laps #/1"; // the laps done of the one lap
    std::string objectiveDone = "Finished";
    Vector4 arrowAt{-5.0f, 0.0f, 250.0f, 1.0f};
    s32 lineMs = 300;
    std::vector<Vector4> checkpoints;
    f32 checkpointRadius = 20.0f;
    u32 winAfterMs = 2000;
};
constexpr const char* kTalk = "testtalk"; // the recorded lines' archive
constexpr u32 kRaceLine = 1;               // its audio pack and the line's script id
constexpr u8 kObjectiveId = 1;             // the objective's id, and its text object's
constexpr u8 kLapsVariable = 1, kDoneVariable = 2; // ids of the world variables, in list order
constexpr u8 kFirstCheckpointVariable = 3;         // checkpoint i's done variable (not the start line's)
constexpr u16 kRaceScreenId = 60, kTalkScreenId = 61;

struct Level {
    std::string name = kWorld;
    u32 collisionVersion = WORLD_COLLISION_VERSION;
    bool brokenCollision = false; // a cell index names a cell past the collision pack
    s64 storedTileCars = -1; // the count the world record claims; -1: the tiles'
    bool brokenVolumeTree = false; // one more volume, a BSP one whose tree reaches past the world pack
    f32 farPlane = 1000.0f, fogNear = 100.0f, fogFar = 900.0f;
    std::vector<StartTile> tiles;
    std::vector<Quadrant> quads;
    std::vector<Texture> textures; // in the world texture pack, each with a shader
    std::vector<Sound> sounds;     // in the world pack's sound part
    std::vector<Speaker> speakers;
    // A MIDI song in the world pack (not in the prototype's, whose music is tracker modules):
    // notes 60, 67 and 72 for an eighth note each at 120 beats per minute on
    // an instrument that is a 1 kHz sine at note 60.
    bool song = false;
    u32 triggers = 0;              // trigger records of the world pack
    // A level timer started when the level starts; its end wins the level (closing sequence 0). 0: none.
    u32 endTimerMs = 500;
    // Non-zero: a versus arena. Its round timer (type 12), started with the
    // level, holds this many ms until the rules give it the round time
    // (versus modes 1 and 2); the rules end the rounds. The next round
    // (trigger 23) resets the round, and the last round's end (trigger 22)
    // wins the level when the rules name player 1 a winner, else loses it.
    u32 roundMs = 0;
    // Non-zero: the level's start locks the controls of every start tile's car (token 34)
    // and a timer of this many ms started with it unlocks them (token 35).
    u32 startLockMs = 0;
    bool pauseMenu = true;         // the game data names the pause menu's interface script
    // The look of play (testland_play_look.cpp), in PC and GameCube folders: the world
    // pack holds a copy of the menu font, which the game data names as its
    // debug font and the pause menu prints in, and the map texture with its
    // scales and offsets.
    bool playLook = true;
    std::vector<Volume> volumes;   // all listed in the one cell of a volume grid over the level
    // Navigation points, each linked to the next and the last to the first;
    // they are the race line's way points too, in the same order from the first.
    std::vector<Vector4> navLoop;
    std::optional<Scene> scene;    // drawn in the first quadrant without a BSP box, in PC and GameCube folders
    std::optional<CameraShow> cameras;
    std::optional<Race> race;
};

/** A speaker's sound reference that names a sound of the MCP's share pack (share pack 1). */
constexpr u32 kShareSound = 1u << 16;
/** The title's background picture: texture 0 of the MCP's share pack, so an interface shows another pack's texture. */
constexpr u32 kShareTitlePicture = (1u << 16) | 0;

struct Model {
    Level world;
    // In the MCP's share pack's sound part; with any, the title menu names the
    // first, so the share pack is loaded from the title on.
    std::vector<Sound> shareSounds;
    std::vector<Level> extraWorlds;  // more world archives beside the first
    std::vector<u32> itemPacks;      // ids of the item packs (each record's value is its id)
    // Each item record spawns with an effect script: a flat chime of its pack's
    // own sound (an 880 Hz sine of a quarter second), a light and a wait of 300 ms.
    bool itemChime = true;
    std::vector<u32> carPacks;       // ids of the car packs (head byte 0 is id + 1)
    bool carSounds = true;           // the cars' wind, engine and rolling sound sets on their engine tone
    bool gameCubeCars = false;       // the car models as display lists in any layout, as the GameCube packs hold them
    std::vector<u32> interfaces;     // interface pack ids of kMenus
    bool carousel = true;            // the car select's strip of car pictures (AddCarousel)
    u32 startupScreen = kMenuStartup;
    u32 loadingScreen = kMenuLoading;
    u32 winScreen = kMenuWin;
    std::vector<std::string> movies = {"testlogo.thp", "testintro.thp"}; // the first start-up step's list
    // Car 0 crashes: every contact takes 30 of its health (a terrain contact
    // brings no damage of its own, so its threshold lies below 0) and an
    // impact up to kCrashSpeed pushes it back off what it hit.
    bool crashCar = false;
    // Car 0 starts armed (testland_weapons.cpp): a burst gun selected and a
    // homing launcher beside it; its wheels lay skids.
    bool weapons = false;
    // Car 1 has a computer driver: its start tile's script (RaceScript) drives
    // the race line and fires the burst gun (AddComputerGun) at a human car on the way.
    bool computerDriver = false;
    // Every car carries a fight script per difficulty (AddFightScripts), as a
    // disc's cars do: the computer drivers and the autopilot's fight driver
    // of a battle take them.
    bool fightScripts = false;
};

/**
 * The folder the tests share: two quadrants with three items, two start
 * tiles, two cars, three items, a speaker at start tile 0 playing a looping
 * 440 Hz sine (sound 1) and, through a sound sequence, the sawtooth (sound 0)
 * every 250 ms, in the first quadrant a crate, an effect point whose emitter
 * starts an effect every 500 ms and a lamp ahead of player 1's camera, and
 * a red light volume round start tile 1; beside it the battle arena (kArena),
 * the same level without its end timer, whose rounds the rules time.
 */
Model Default();

/**
 * The folder the driving tests start from: the default one with a level that
 * only its lap ends, whose start locks both start tiles' controls for its
 * first second, the cameras' part of it (AddCameraShow), the creatures'
 * (AddCreatures), car 0 armed (AddCarWeapons) and the race (Race) with four
 * checkpoints round the navigation loop.
 */
Model Drive();

/**
 * The folder of the computer drivers' runs, and make-testland's own: the
 * driving one where every car carries its fight scripts, tile 1's car is
 * driven by its computer (RaceScript) round the nav loop, the race line (in
 * the arena it fights), and a third tile,
 * kDynamicTile, is dynamic: its car (pack 1) comes when a camera is between
 * kDynamicNear and kDynamicFar of the tile, waits there (ParkScript), goes
 * once every camera is kDynamicFar or more from it, and comes again. A fourth
 * tile, kSecondPlayerTile, is player 2's, in the world and in the arena: it
 * has a car only when a second player chose one (Multi-Player).
 */
Model ComputerRace();
constexpr Vector4 kDynamicTile{150.0f, 0.0f, -120.0f, 1.0f};
constexpr Vector4 kSecondPlayerTile{-15.0f, 0.0f, 0.0f, 1.0f};
constexpr f32 kDynamicNear = 50.0f, kDynamicFar = 200.0f;

/** Adds to `w` a camera volume over the ramp and the cameras' emitter and timers. */
void AddCameraShow(Level& w);

/**
 * The level's creatures (testland_creatures.cpp): a creature volume round
 * three linked nodes on the driving floor, about 450 units along +x from the
 * start camera's point, where a small creature of four bones lives that
 * stands, walks and runs, and stands still while a car is within
 * kCreatureNearCar of it.
 */
void AddCreatures(Level& w);
constexpr u32 kCreatureBones = 4;
constexpr f32 kCreatureWalkPerFrame = 0.2f; // along its facing, per animation frame at 30 fps
constexpr f32 kCreatureNearCar = 20.0f;
constexpr Vector4 kCreatureNodes[3] = {{445, 0, 140, 1}, {465, 0, 150, 1}, {450, 0, 165, 1}};
/**
 * The creature's figure, a box on each of its bones about 4 units tall (legs,
 * belly, chest with arms, head), is lit and wears a checker of these two
 * colours (RGBA): a hue nothing else in the level has.
 */
constexpr u32 kCreatureSkin[2] = {0xFF00FFFF, 0xC000C0FF};

/**
 * The folder of the crash tests: the driving one where every contact of car 0
 * takes 30 of its 90 health, and the level's start plays a blast beside start
 * tile 0 that shakes the pads round it.
 */
Model Crash();

/** The chunk file at the folder's root whose first word names a drone's record (DroneInfo), which tests make a drone from. */
constexpr const char* kDroneRecord = "drone.chk";
/** The start time the drone's key-frame file "NPP.ANI" holds. */
constexpr f32 kDroneAnimStart = 1.5f;

/** Car 0's health: three hits of 30. */
constexpr s32 kCarHealth = 90;
/** The fastest impact of a crashing car 0 that is answered in full. */
constexpr f32 kCrashSpeed = 100.0f;
/** The blast's radii and times: full within the inner radius, nothing from the outer one. */
constexpr f32 kBlastInner = 10.0f, kBlastOuter = 40.0f;
constexpr s32 kBlastActiveMs = 2000, kBlastRumbleMs = 1000, kBlastForceMs = 500;

/** Layout 0 of the game's built-in layouts: the MCP's one binding set gives it, as saved settings and as binding. */
constexpr u8 kBindingLayout0[16] = {1, 0, 10, 11, 9, 7, 8, 6, 4, 5, 3, 2, 12, 13, 1, 15};

/**
 * The ground's animated material: world shader 0 scrolls its texture along x
 * from 0 to 1 over kGroundScrollMs and starts again, and every quadrant's
 * model group is bound to it through its scroll record.
 */
constexpr f32 kGroundScrollMs = 1000.0f;
/** Writes shader 0's definition (with its point keys) into `b`; answers its offset. */
u32 GroundShader(PackWriter::Blob& b);
/** Writes a material's scroll record (no scroll, no tint) into `b`; answers its offset. */
u32 ScrollRecord(PackWriter::Blob& b);

/** The 16-bit samples of `s`. */
std::vector<s16> Samples(const Sound& s);

/** The item ids the quadrant items hold once placed (a random range of one id gives that id). */
std::vector<u32> PlacedItemIds(const Level& w);

/** Where the data folder's archives are being built; components add to it. */
struct Build {
    PackWriter::Layout layout;
    std::map<std::string, PackWriter::Archive> archives;
    std::map<std::string, std::vector<u8>> files; // other files at the folder's root, by name
    PackWriter::Archive& Archive(const std::string& stem);
};

/** The archives of the model, built in `layout`. */
Build Archives(const Model& m, PackWriter::Layout layout);

/**
 * Writes the data folder into `dir` (made as needed), each archive at its
 * release's path.
 *
 * \returns false when a file could not be written.
 */
bool Write(const std::string& dir, const Model& m = Default(), PackWriter::Layout layout = PackWriter::Layout::PC);

/** Loads the default world through the level-loading steps (true once all seven are done). */
bool LoadDefaultWorld();
/** The default world loaded, play started from progression, one 640 x 480 view and a scene begun. */
bool StartDefaultPlay();

/** The data folder as a GameCube disc image: the archives in the GameCube layout at the disc's root. */
std::vector<u8> DiscImage(const Model& m = Default());
/** An ISO 9660 image of the PC disc: ZOLT.cab holding the PC layout's archives and files, and FMV_ with one movie. */
std::vector<u8> PcDiscImage(const Model& m = Default());
/** An ISO 9660 image of the PS2 disc: the PS2 layout's archives in QPS/ENGLISH, its other files at the top. */
std::vector<u8> Ps2DiscImage(const Model& m = Default());

/** The name of the save in slot 0 of testland's memory card. */
constexpr const char* kSaveName = "TESTLAND";
/**
 * Writes testland's memory card into the preference folder `prefDir`:
 * memcardA/zolt.sav holding a save whose slot 0 is valid and named kSaveName.
 *
 * \returns false when the file could not be written.
 */
bool WritePref(const std::string& prefDir);
/**
 * Writes saves of other releases for import into `dir`/testland-saves/:
 * testland.psu, testland.gci and testland.ps2 (a PS2 memory card image), each
 * holding a save whose slot 0, named kSaveName, unlocks cars 3 and 4 and track 5.
 *
 * \returns false when a file could not be written.
 */
bool WriteImportSaves(const std::string& dir);
/** good.json, the level of the mod's track: a timer and a variable, a copy of player 1's start tile appended, a checkpoint patched. */
std::string LevelGood(const Model& m);
/**
 * Writes `dir`/testland-levels/: good.json, bad.json (good.json refused at its
 * last patch) and check.txt naming both by their full paths.
 */
bool WriteLevels(const std::string& dir, const Model& m);

/** Changes of the default world that refusal tests ask for. */
struct Options {
    u32 collisionVersion = WORLD_COLLISION_VERSION;
    bool brokenCollision = false;
    s64 storedTileCars = -1; // the count the world record claims; -1: the tiles'
    bool brokenVolumeTree = false;
};
/** Writes the default folder with its world changed as `options` says. */
bool Write(const std::string& dir, const Options& options);
/** Writes one more world archive `name` (the default world, changed as `options` says) beside the others. */
bool WriteWorld(const std::string& dir, const char* name, const Options& options);

// The box car's driving: braking at a standstill engages reverse after
// kReverseDelayMs; the top gear's wheel speed is kMaxGrade.
constexpr u32 kReverseDelayMs = 500;
constexpr f32 kMaxGrade = 30.0f;

/**
 * A box car's record in `p` (four sprung wheels at the corners, four gears, sound sets on the pack's
 * own engine tone, a weapon rack from slave set 0, a start item, camera lists:
 * chase and body bone in a single view, chase in split views, heads-up screens
 * for one, two and four views) whose model is `geometry`, an offset in the
 * pack's data, on a five-bone skeleton; a prototype's heads-up record shows its
 * position. Answers where the record starts.
 */
u32 WriteBoxCar(PackWriter::Pack& p, u32 geometry, bool prototype = false, bool sounds = true, bool rigid = false);

/** The blob offset that the listed word at `slot` of `b` holds. */
u32 Linked(const PackWriter::Blob& b, u32 slot);

/**
 * What car 0 (its record at `carAt` in `p`) takes in a crash: kCarHealth
 * health, parts that break at any health, a front part on the body's bone
 * that flies off with an effect when a hit lands within 5 units of it, and
 * an end effect when the car dies.
 */
void AddCarDamage(PackWriter::Pack& p, u32 carAt, const Model& m);
/**
 * A model's three phases for the car model writer (animation frames, 30 a
 * second): intro, loop and outro ranges, the loops played before the outro
 * and `numEvents` slave triggers at offset `events`.
 */
struct ModelPhases {
    f32 intro[2], loop[2], outro[2];
    u8 maxLoops = 1;
    u32 numEvents = 0, events = 0;
};
/**
 * The car model writer: `geometry` (an offset in `d`) on the car's seven-bone
 * skeleton, with one loop phase [0, 10] or, given, `phases`. Answers where
 * the MotionAnim starts.
 */
u32 WriteMotionModel(PackWriter::Blob& d, u32 geometry, const ModelPhases* phases = nullptr, bool rigid = false);

/**
 * How a pack holds models: not at all (the PS2 prototype's world), converted,
 * as GameCube display lists, or as the PS2's vector-unit packets.
 */
enum class ModelForm { None, Converted, DisplayLists, PS2Packets };
/** The form `layout`'s packs hold models in (display lists in PC ones when `gameCubeModels`). */
ModelForm FormOf(PackWriter::Layout layout, bool gameCubeModels = false);
/** Writes the converted model `m` in `form` (None writes it converted); where its Geometry record starts. */
u32 WriteModel(PackWriter::Blob& b, const GeomWriter::Model& m, ModelForm form, std::vector<u32>* groupsAt = nullptr);

/** The burst gun's and the homing launcher's figures, read by the weapon tests. */
constexpr s32 kGunAmmo = 9, kGunAmmoPerShot = 2, kLauncherAmmo = 3;
/** The computer's burst gun holds more: it fires on every lap. */
constexpr s32 kComputerGunAmmo = 99;
/** A burst leaves a hole that lives kHoleLifeMs; skids live as long. */
constexpr s32 kHoleLifeMs = 3000;
/**
 * The gun's shot is a cube of side 0.5 wearing a checker of these two colours
 * (RGBA), a texture of its pack; the launcher's a sprite of side 0.8 in blend
 * mode 5, opaque white over the texture every sprite shot is drawn with.
 */
constexpr u32 kGunShotColours[2] = {0xFFE040FF, 0xE06000FF};
constexpr f32 kHomingShotSize = 0.8f;
constexpr u8 kHomingShotBlend = 5;
/**
 * Arms car 0 (its record at `carAt` in `p`): its start items become the
 * homing launcher and the burst gun, in that order, so the gun is selected
 * and a switch selects the launcher. Each is a three-phase model whose loop
 * event plays an effect that fires the weapon's shot: the gun's, turned 20
 * degrees toward the car's -x, falls to the ground ahead, bursts there leaving
 * a hole and trails a tracer; the launcher's leaves turned 60 degrees toward
 * +x (tile 1's car) and homes on a car within its cone. The wheels lay skids.
 * Holes and skids are textures of `p`. The models are in `form`.
 */
void AddCarWeapons(PackWriter::Pack& p, u32 carAt, ModelForm form);

/** Makes the burst gun (with kComputerGunAmmo) the only start item of the car whose record is at `carAt` in `p`. */
void AddComputerGun(PackWriter::Pack& p, u32 carAt, ModelForm form);
/**
 * Puts the rockets, the battle's weapon, among the start items of the car
 * whose record is at `carAt` in `p`, last and so selected when `selected`,
 * else first (the one selected stays selected): a weapon item
 * (item type 3) of weapon priority kRocketPriority whose shot leaves along
 * the nose and homes on a car within 90 degrees of it, taking kRocketDamage
 * of the car it bursts on (or has just passed within 1.5 units); one of kRocketAmmo a shot, every kRocketReloadMs
 * at most. Without a range or an aiming window of their own, a computer whose
 * script prefers them (the fight scripts) fires them at any car it goes for;
 * RaceScript prefers the gun.
 */
void AddRockets(PackWriter::Pack& p, u32 carAt, ModelForm form, bool selected);
constexpr s32 kRocketDamage = 20, kRocketAmmo = 99, kRocketReloadMs = 500;
constexpr u8 kRocketPriority = 1;

/**
 * The computer drivers' scripts (testland_ai.cpp), each written into `d`;
 * they answer where the script starts. RaceScript drives the race line at
 * kComputerSpeed and, under it, turns for kComputerChaseMs at a human car
 * within kComputerChaseDist ahead (60 degrees either side of the nose), which
 * the gun fires at, then not again for 5 s. ParkScript holds its car still.
 * FightScript, for difficulty 0 to 3, seeks the nearest other car and, with
 * it ahead within kFightAimDist, rams it; the weapon heartbeat fires the
 * rack's weapons at it; between its fights the car roams the nav points. The
 * harder ones drive faster and decide on their weapons more often.
 */
u32 RaceScript(PackWriter::Blob& d);
u32 ParkScript(PackWriter::Blob& d);
u32 FightScript(PackWriter::Blob& d, u32 difficulty);
constexpr f32 kComputerSpeed = 30.0f, kComputerChaseDist = 30.0f, kFightAimDist = 40.0f;
constexpr s32 kComputerChaseMs = 600;
/** Names FightScript of each difficulty as the car's script of that difficulty (the car's record at `carAt` in `p`). */
void AddFightScripts(PackWriter::Pack& p, u32 carAt);

/** How a blast shakes the pads: its radii and its force and rumble tracks (keys of 100 ms, the last held). */
struct BlastShake {
    f32 inner = kBlastInner, outer = kBlastOuter;
    u32 forceKeys = 1, rumbleKeys = 1;
};
/** A blast that only shakes the pads (no damage, no push, no flash) written into `b`: where its record starts. */
u32 StartBlast(PackWriter::Blob& b, const BlastShake& shake = {});
/** An event sequence of one entry, `op` on `operand` placed by `place` (offsets in `b`): where its script starts. */
u32 OneEntryScript(PackWriter::Blob& b, u32 op, u32 operand, u32 place);
/** The event sequence of a start blast written into `b`: where its script starts. */
u32 StartBlastScript(PackWriter::Blob& b);
/** The level-start trigger that switches on the start-blast effect points at `points` (world pack offsets). */
void AddStartBlasts(PackWriter::Pack& p, const std::vector<u32>& points);

// The PS2 prototype's copy (testland_proto.cpp): its car archive with its own
// cars and the counterpart of retail car 0, and the car select's picture pack
// (interface pack 3), picture k a plain square of ProtoPictureColour(k).
constexpr const char* kProtoCars = "FK_Cars";
constexpr const char* kProtoPictures = "FK_IPack";
// Its first joyride world, the one its track "uid://ps2proto-track-world1"
// names: testland's world in the prototype's older quadrant and navigation
// records, in the folders the name gives.
constexpr const char* kProtoWorld = "worlds_\\sp_\\joyride_\\world1";
constexpr u32 kProtoCarPacks[] = {0, 1, 12, 17};
constexpr u32 kProtoPictureCount = 19 + 36;
constexpr u32 ProtoPictureColour(u32 k) { return 0x204060FFu + (k << 24); }
void AddProto(Build& b, const Model& m);

// Components: each adds its part of the model to the archives.
void AddShare(Build& b, const Model& m);
void AddMcp(Build& b, const Model& m);
void AddMenus(Build& b, const Model& m);
// The title menu pack's look: its font (capitals only, cells of kMenuFontCell
// texels, advancing by as many units) and background, one texture; its texts centred on
// x kMenuTextX, row k at y kMenuFirstRowY + k x kMenuRowStep.
constexpr u32 kMenuFontCell = 16;
constexpr f32 kMenuTextX = 320.0f, kMenuFirstRowY = 120.0f, kMenuRowStep = 60.0f;
/** Whether texel (gx, gy) of glyph cell `cell` is lit, gy 0 at the glyph's top as drawn. */
bool MenuGlyphLit(u32 cell, u32 gx, u32 gy);
/** The menu font's texture, whose texels beyond the glyphs are the background picture's. */
u32 AddMenuFontTexture(PackWriter::Pack& p, PackWriter::Layout layout);
/** The title's background picture, a plain square of the font's background colour. */
u32 AddMenuBackgroundTexture(PackWriter::Pack& p);
/** Places a menu screen's pictures over the whole screen and its texts in rows, in the menu font. */
void LayOutMenu(ScriptBuilder::Screen& s);
// The car select's carousel (testland_carousel.cpp): five slots kCarouselStep
// units apart round x 320 at y kCarouselY, each a frame, the car's picture of
// kCarouselPicture units over it and a lock mark on a locked car (a padlock in
// the picture's middle, its body kCarouselLockColor); car c shows picture
// c % kCarouselPictures, each a plain square of a colour of its own.
// It lies within the part of the pane that a two-player pane keeps.
constexpr f32 kCarouselY = 230.0f, kCarouselStep = 110.0f;
constexpr f32 kCarouselPicture[2] = {80.0f, 56.0f};
constexpr u32 kCarouselPictures = 4;
constexpr u32 kCarouselPictureColors[kCarouselPictures] = {0xE04040FFu, 0x40E040FFu, 0x4060E0FFu, 0xE0E040FFu}; // RGBA
constexpr u32 kCarouselLockColor = 0xF0C030FFu;            // RGBA
constexpr u32 kCarouselTextures = kCarouselPictures + 2; // with the frame's and the lock mark's
/**
 * Adds the carousel to the car select's pane, whose object `chooser` lists the
 * cars by a variable its steps move: they move every slot's car alike and
 * turn the strip the other way, which turns back to rest once the slide has
 * played. Its images name their textures by numbers of its own until
 * AddCarouselTextures.
 */
void AddCarousel(ScriptBuilder::Screen& pane, size_t chooser);
/** Adds the carousel's textures to `p` and gives them to the images `w` wrote. */
void AddCarouselTextures(PackWriter::Pack& p, const ScriptBuilder::Written& w);
/**
 * The world's pause menu ("Paused", "Resume", "Quit") written into `b`; its
 * header's offset. `fonts` (optional) receives its texts' font records.
 */
u32 PauseMenu(PackWriter::Blob& b, std::vector<u32>* fonts = nullptr);

/** The title menu and every screen it leads to, written into `b` without the pack's textures; the header's offset. */
u32 TitleMenuScript(PackWriter::Blob& b, const Model& m = Default());
// The look of play: the map texture is kMapSide texels square, texel (x, y)
// (y 0 the first row stored) of colour MapTexel(x, y); the map spans the
// world's x and z from -kMapReach to kMapReach, the minimap shows kMapHalf of
// it either way. The debug font is the menu font.
constexpr u32 kMapSide = 64;
constexpr f32 kMapReach = 500.0f, kMapHalf = 0.1f;
u32 MapTexel(u32 x, u32 y);
/** Adds the look of play to the world pack `p`, whose game data lies at `dataAt`; `pauseFonts` take the font. */
void AddPlayLook(PackWriter::Pack& p, PackWriter::Layout layout, u32 dataAt, const std::vector<u32>& pauseFonts);
// The one-view heads-up screen's radar (role 7) and minimap (role 30): the
// radar centred at kHudRadar, the minimap's corner at kHudMap, kHudMapSide
// units square. Every car carries a radar blip in kBlipColor, untextured.
constexpr f32 kHudRadar[2] = {560.0f, 80.0f}, kHudMap[2] = {24.0f, 360.0f};
constexpr f32 kHudMapSide = 96.0f;
// A half screen's minimap: its corner's y and its side, within the 230 units of
// a half; its radar sits at kHudRadar within the half.
constexpr f32 kHudHalfMapY = 140.0f, kHudHalfMapSide = 60.0f;
constexpr u8 kBlipColor[4] = {255, 255, 0, 255};
// Where the one-view heads-up screen's speed text is centred.
constexpr f32 kHudSpeed[2] = {160.0f, 440.0f};
void AddItems(Build& b, const Model& m);
void AddCars(Build& b, const Model& m);
/** Car 0's drop pod (testland_pods.cpp): a start slave whose one-bone model plays on the car. */
void AddCarPod(PackWriter::Pack& p, u32 carAt);
/** The drone's record (kDroneRecord) and its key-frame file at the folder's root. */
void AddDrone(Build& b);
void AddWorld(Build& b, const Model& m, const Level& w);
/** The scene's static objects: their thing records (static, each naming its model in `form`), in prop order. */
std::vector<u32> AddSceneRecords(PackWriter::Blob& b, const Scene& s, ModelForm form);
/** The scene's ground in `form`, named by the quadrant's geometry list (written here, named by its first word). */
void AddSceneGround(PackWriter::Quad& quad, const Scene& s, ModelForm form);
/**
 * The level's volumes with their grid, and its navigation loop, named by the
 * world record at `worldAt` in the world pack `p`; models in `form`; the loop
 * in the PS2 prototype's older 112-byte points when `protoNav`. Answers where
 * the race's first checkpoint volume lies (0 for none).
 */
u32 AddVolumesAndNav(PackWriter::Pack& p, u32 worldAt, const Level& w, ModelForm form, bool protoNav = false);
/**
 * The level's timers and their triggers: the end timer that wins the level,
 * the start lock over the start tiles at `tilesAt` (0: none) and the cameras'.
 */
void AddLevelScripts(PackWriter::Pack& p, u32 worldAt, u32 tilesAt, const Level& w);
/** The world's camera effect emitter and its lead, named by the game data at `dataAt`. */
void AddCameraFx(PackWriter::Blob& b, u32 dataAt, const CameraShow& show);
/** The lamp's corona with its lens flare; where its record starts. */
u32 AddLamp(PackWriter::Pack& p, const EffectPoint& f);
/**
 * The race's objectives, its screens, the level-start trigger that opens them
 * (the world record at `worldAt`) and the checkpoints' triggers, whose volumes
 * start at `checkpointsAt`, for the first of the `tiles` start tiles at
 * `tilesAt` and for every other one of ports 2 to 4.
 */
void AddRace(PackWriter::Pack& p, u32 worldAt, u32 tilesAt, const std::vector<StartTile>& tiles, u32 checkpointsAt,
             const Race& r, PackWriter::Layout layout);
/** The kTalk archive when a world of the model has a race. */
void AddTalk(Build& b, const Model& m);
/**
 * The target arrow's model: a flat chevron pointing along +z, in `form`;
 * where its Geometry record starts.
 */
u32 WriteArrowModel(PackWriter::Blob& b, ModelForm form);
/** A light volume's record; where it starts. */
u32 AddVolumeLight(PackWriter::Blob& b, const VolumeLight& l);
/**
 * The record of the creature volume in the world pack `p`: its nodes, the
 * creature and the mind's script; answers where it starts. The creature's
 * figure (kCreatureSkin) is written in `form`.
 */
u32 AddCreatureVolume(PackWriter::Pack& p, ModelForm form);

} // namespace Testland
