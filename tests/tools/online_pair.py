#!/usr/bin/env python3
"""Games on one data folder play online, each host on a port of its own.

Every host listens on a free port the system gives (`--host-port 0`); its
log line "online: hosting at ADDR:PORT" (or "Port PORT") tells the clients
where to join, so that runs on one machine never meet. The games use the
DISPLAY they are given.

online_pair.py --game build/bin/game --data T --via direct|tunnel

A host and a client run headless on the data set (each with a preference
folder of its own, dummy audio and ZOLT_TESTDRIVE=1) and are steered by pad
scripts: the host opens a session (on every interface, or through the tunnel
program), sets up the battle once the client is in and chooses its car; the
client joins (by address, or by the tunnel's invite) and chooses. Once both
play, the host leaves the race through its pause menu's Quit, which brings
the client back too, and both quit. With --via tunnel a stand-in of the
tunnel program (tests/tools/cloudflared) goes first on the search path; it
forwards a free loopback port to the game's, and the client joins with
"ws://127.0.0.1:PORT/CODE", CODE from the host's invite line.
With --client-mod FOLDER (a mods folder, e.g. with testland.qmod unpacked in
it) the client alone has a mod: the host logs that a player has other mods
(its lobby then reads "Players: 2/8, 1 other mods") and the client's session
ends with "Mods or prototype differ".

Prints "online pair (VIA): PASSED" and exits 0, or "online pair (VIA):
FAILED" with the first line missing and exits 1.

online_pair.py --game build/bin/game --data T --robot [--clients N]
    [--mode battle|drag] [--rounds R] [--time S] [--autopilot] [--minutes M]

The host is the robot of ZOLT_ONLINE_TEST: it hosts from the main menu by
itself, sets up the level (a battle by default) once the N clients (2 by
default) are in, and logs how far the copies are from their snapshots and
whether every car started clear. The clients join by address and choose.
With --autopilot every car drives itself (ZOLT_AUTOPILOT=1): in a drag race
round testland's lap (with the lap's points as its route), in a battle
against the others with its car's own fight script, and the battle's
results must show that they fought (a kill). Every game must go, log the host's rules, end
each round as the host says with the same result, and quit when the race is
left; a round the time ends lasts the round's time (less 2 s); a drag race,
which only a finish ends, is over within the round's time of the go; the copies of
moving cars stay within 2 units at p99 while the games keep a steady 60 Hz
in a drag race (in a battle the blows of hits move cars as no copy can follow)
(without --minutes; every game logs its figures with and without that). With --minutes
the level lasts about that long (rounds of a minute; a load test by hand,
with ZOLT_NET_SIM in the environment). Prints "online play: PASSED" or
"online play: FAILED".

online_pair.py --game build/bin/game --data T --menus

A battle set up through the menus, as a person sets it up, by the pad
scripts menus_battle_host.pad and menus_battle_joiner.pad beside this file
(one line each, for ZOLT_AUTOINPUT): the host hosts from the online menu
(LAN Host), starts the game once the joiner is in, chooses Battle, its
options (two rounds, of the round time the game keeps: 5 minutes), the arena,
its car and item, and leaves each round summary; the joiner connects to the
offered address and chooses its car and item. Both cars are on the autopilot
once in the level. Every game must log the same rules and round results,
fire, and end by itself after the last round; the results must count a kill.
Rounds of 5 minutes make it a run by hand, not one of the test suite's.

online_pair.py --game build/bin/game --data T --session

The gate: a robot host and two clients, every car on the autopilot, play a
battle of two 20-second rounds, then a drag race round testland's lap, won
by the first over the line; a round the time ends lasts at least 18 s, and
every round's end says why. Prints what each run
logged of the rules, the rounds and the copies, and "online session: PASSED".
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))


def presses(steps):
    return ",".join(steps)


# From the title: Multi-Player, Online.
TO_ONLINE = ["+60:down", "+20:a", "+40:a"]
# The host waits in its lobby for the client (the wait is in frames without
# loading), starts the game, picks Battle and its options and world, and its car.
def host_script(tunnel, wait):
    steps = TO_ONLINE + (["+40:a"] if tunnel else ["+40:down", "+20:a"])
    # Start Game (the lobby's first row, after Copy Invite in the tunnel's): the mode choice.
    steps += ["+%d:down" % wait, "+20:a"] if tunnel else ["+%d:a" % wait]
    steps += ["+60:down", "+20:a"]           # Battle
    steps += ["+60:a", "+60:a"]              # its options, then the world
    steps += ["+60:a", "+60:a"]              # the car, then its item
    # The rounds last the options' round time (minutes): once both play (the
    # client chooses some 600 frames after the host), the host's pause menu
    # leaves the race (Start, then Quit: online the row below Resume, Save
    # being left out), which brings the client back too and ends both games.
    # Tried every 10 s for two minutes, since the level starts only once the
    # client chose (later through the tunnel): on the screen that waits for
    # the client the presses do nothing.
    steps += ["+1200:start", "+60:down", "+20:a"]
    steps += ["+600:start", "+60:down", "+20:a"] * 12
    return presses(steps)


# The client joins at once and chooses its car and item long after the host's set-up.
def client_script(wait):
    return presses(TO_ONLINE + ["+40:down", "+20:down", "+20:a", "+40:a", "+%d:a" % wait, "+60:a"])


class Game:
    # `steady`: a fixed game step (ZOLT_DETERMINISTIC). Play that a robot
    # measures runs on the real clock instead: the snapshots are stamped with
    # it, and a fixed step on slow frames would slow the cars against it.
    def __init__(self, name, game, data, env, script, args=(), steady=True):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        pref = tempfile.mkdtemp(prefix="zolt-online-%s-" % name)
        e = dict(os.environ)
        e.update(env)
        e.update({"ZOLT_PREF_DIR": pref, "SDL_AUDIO_DRIVER": "dummy", "ZOLT_NO_DIALOG": "1",
                  "ZOLT_TESTDRIVE": "1", "ZOLT_AUTOINPUT": script})
        if steady:
            e["ZOLT_DETERMINISTIC"] = "1"
        self.proc = subprocess.Popen([game, "--data", data] + list(args), env=e, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                                     errors="replace")
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def find(self, text):
        with self.lock:
            for line in self.lines:
                if text in line:
                    return line
        return None

    def all(self, pattern):
        """The matches of `pattern` (a compiled regular expression) in the log so far, in order."""
        with self.lock:
            return [m for m in (pattern.search(line) for line in self.lines) if m]

    def wait_for(self, text, seconds):
        end = time.time() + seconds
        while time.time() < end:
            line = self.find(text)
            if line is not None:
                return line
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return self.find(text)
            time.sleep(0.1)
        return None

    def finish(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.reader.join(timeout=5)


def save_logs(games, logs):
    if not logs:
        return
    os.makedirs(logs, exist_ok=True)
    for g in games:
        with g.lock, open(os.path.join(logs, g.name + ".log"), "w") as f:
            f.write("\n".join(g.lines) + "\n")


def stop(label, games, what, g=None, logs=None):
    """Reports a failure with the last lines of `g` (or of every game), ends them all, and answers 1."""
    print("%s: FAILED: %s" % (label, what))
    for one in games:
        if one.proc.poll() is None:
            one.proc.kill()
    save_logs(games, logs)
    for one in ([g] if g else games):
        with one.lock:
            tail = one.lines[-40:]
        print("--- %s's last lines:" % one.name)
        for line in tail:
            print("  " + line)
    return 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


HOSTING = re.compile(r"online: hosting at (?:\S+:|Port )(\d+)\s*$")


def hosting_port(host, seconds):
    """The port the host's log says it listens on, or None."""
    line = host.wait_for("online: hosting at", seconds)
    m = HOSTING.search(line) if line else None
    return int(m.group(1)) if m else None


# The host listens on a port the system gives.
ANY_PORT = ["--host-port", "0"]
# Small windows keep the frames short with several games on one machine: the
# copies' distances grow with the frame time. So does OpenGL, the quicker
# renderer where the drawing is done in software (several times the Vulkan
# device's frame rate there).
SMALL = ["--window", "320x240", "--renderer", "opengl"]

# A robot's client joins at once and chooses its car and item once the host set up.
# Its games run on the real clock, where ten slow frames of a held direction
# outlast the menus' repeat delay (250 ms): directions are held for five.
def robot_client_script():
    steps = TO_ONLINE + ["+40:down", "+20:down", "+20:a", "+40:a", "+420:a", "+60:a"]
    return presses(step + "*5" if step.endswith(":down") else step for step in steps)


# testland's lap: its four checkpoints, the start line last (the nav loop's
# points 2, 4, 6 and 0). In the drag race every car drives it (both head
# along the loop from its point 4, nearest their starts: port 2 leads). A
# battle's cars take no route: their fight scripts go for each other.
LAP = "0,60;-60,0;0,-60;60,0"


def autopilot_env(args):
    env = {"ZOLT_AUTOPILOT": "1"}
    if args.mode == "drag":
        env["ZOLT_AUTOPILOT_ROUTE"] = LAP
    return env


SYNC = re.compile(r"online: sync stage (\d+), (\d+) cars, (\d+) human players, off by:(.*)")
RULES = re.compile(r"online: rules .*")
RESULT = re.compile(r"online: stage \d+ result: .*")
OVER = re.compile(r"online: round over after ([\d.]+) s: (.*)")
OFF = re.compile(r"online: copies off while moving: p50 ([\d.]+), p99 ([\d.]+), (\d+) samples; "
                 r"at a steady 60 Hz: p50 ([\d.]+), p99 ([\d.]+), (\d+) samples")
WON = re.compile(r"online: round won by (\d+)")
FINISHED = re.compile(r"online: port (\d+) finished after (\d+) ms")
SUMMARY = re.compile(r"online test: summary: .*")


def start_robot(args, game, data, label):
    """The robot host and its clients, started; answers (games, failure text or None)."""
    players = args.clients + 1
    drag = args.mode == "drag"
    env = {"ZOLT_ONLINE_TEST": "host,players=%d,rounds=%d,time=%d,lobby=1%s"
                               % (players, args.rounds, args.time, ",mode=drag" if drag else "")}
    if args.autopilot:
        env.update(autopilot_env(args))
    host = Game("host", game, data, dict(env), "", SMALL + ANY_PORT, steady=False)
    games = [host]
    port = hosting_port(host, 90)
    if not port:
        return games, 'missing "online: hosting at ADDR:PORT" from the host'
    for k in range(args.clients):
        cenv = {"ZOLT_ONLINE_ADDRESS": "127.0.0.1:%d" % port}
        if args.autopilot:
            cenv.update(autopilot_env(args))
        client = Game("client%d" % (k + 2), game, data, cenv, robot_client_script(), SMALL, steady=False)
        games.append(client)
        # Clients are numbered in the order they join: in a battle the next
        # client starts once this one has its port, so that each port's car
        # is the same client's from run to run. A drag race's cars all drive
        # the one lap, and its clients start together: started one after
        # another they collided at the first corner far more often.
        if args.mode != "drag":
            joined = "online: connected as port %d" % (k + 2)
            if not client.wait_for(joined, 90):
                return games, 'missing "%s" from the %s' % (joined, client.name)
    return games, None


def check_same(games, pattern, what):
    """Every game logged the same lines of `pattern`; answers a failure text or None."""
    first = [m.group(0) for m in games[0].all(pattern)]
    if not first:
        return "no %s line from the %s" % (what, games[0].name)
    for g in games[1:]:
        theirs = [m.group(0) for m in g.all(pattern)]
        if theirs != first:
            return "the %s logged other %s lines: %s, the host's: %s" % (g.name, what, theirs, first)
    return None


VERDICT = re.compile(r"autopilot: (PASSED|FAILED): (.*) \([\d.]+ s, online: round (\d+)\)$")
CONNECTED = re.compile(r"online: (?:connected as|starting, this is) port (\d+)")


def check_autopilot(args, games):
    """Every game on the autopilot names nobody as nobody, logs its objectives
    done once a round, gives each round one verdict (in a race the winner's
    "the round won", everyone else's "the round lost"), and ends after the
    session's last round; a failure text or None."""
    won = [int(m.group(1)) for m in games[0].all(WON)]
    for g in games:
        with g.lock:
            lines = list(g.lines)
        for line in lines:
            if "4294967295" in line or re.search(r"winner (-1|255)\b", line):
                return "the %s logged nobody as a number: %s" % (g.name, line)
        done = [line for line in lines if re.match(r"autopilot: all \d+ objectives done at ", line)]
        if len(done) > args.rounds:
            return "the %s logged its objectives done %d times in %d rounds" % (g.name, len(done), args.rounds)
        verdicts = g.all(VERDICT)
        if [int(m.group(3)) for m in verdicts] != list(range(1, args.rounds + 1)):
            return "the %s gave round verdicts %s, %d rounds played" % (
                g.name, [m.group(0) for m in verdicts], args.rounds)
        ports = g.all(CONNECTED)
        if args.mode == "drag" and won and ports:
            want = "the round won" if int(ports[0].group(1)) == won[0] else "the round lost"
            if verdicts[0].group(2) != want:
                return "the %s (port %s) said %r, port %d won" % (g.name, ports[0].group(1), verdicts[0].group(0), won[0])
        if not any(line == "autopilot: the online session's rounds are over: the game ends" for line in lines):
            return "the %s never said the session's rounds ended the game" % g.name
    return None


def check_robot(args, games, label):
    """The logs of a finished robot run against what the run must show; a failure text or None."""
    host, clients = games[0], games[1:]
    players = args.clients + 1
    if clients and players >= 3 and args.mode == "battle":
        spawn = re.compile(r"online: (spawn for port 3:|port 3 starts at)")
        if not any(spawn.search(line) for g in games for line in g.lines):
            return "no spawn line for port 3"
    for g in games:
        for line in g.lines:
            # Cars on the autopilot drive off at the go: where they stand later is no start's fault.
            bad = r"FELL|WALL" if args.autopilot else r"OVERLAP|FELL|WALL"
            if line.startswith("online test: ") and re.search(bad, line):
                return "%s logged: %s" % (g.name, line)
    for pattern, what in ((RULES, "rules"), (RESULT, "result")):
        failure = check_same(games, pattern, what)
        if failure:
            return failure
    results = host.all(RESULT)
    if len(results) != args.rounds:
        return "%d round results from the host, %d rounds wanted" % (len(results), args.rounds)
    overs = host.all(OVER)
    if len(overs) != args.rounds:
        return "%d rounds ended with a reason, %d rounds played" % (len(overs), args.rounds)
    for m in overs:
        seconds, why = float(m.group(1)), m.group(2)
        if why == "time up" and seconds < args.time - 2:
            return "a round the time ended lasted %.1f s: %s" % (seconds, m.group(0))
    if args.mode == "drag":
        failure = check_same(games, WON, "round won")
        if failure:
            return failure
        finished = [(int(m.group(2)), int(m.group(1))) for m in host.all(FINISHED)]
        winner = int(host.all(WON)[0].group(1))
        if not finished or min(finished)[1] != winner:
            return "port %d won, but the finishes were %s" % (winner, finished)
    if args.autopilot and args.mode == "battle":
        # The cars fought: every game fired, and the results (the same in every game) count a kill.
        for g in games:
            if not any(line.startswith("autopilot: first shot at ") for line in g.lines):
                return "the %s's car never fired" % g.name
        kills = sum(int(k) for m in results for k in re.findall(r" \d+:(-?\d+)/\d+", m.group(0)))
        if kills <= 0:
            return "no kill in the battle's results: %s" % [m.group(0) for m in results]
    if args.autopilot:
        for g in games:
            offs = g.all(OFF)
            if not offs or not sum(int(m.group(3)) for m in offs):
                return "the %s measured no moving copy" % g.name
            if args.minutes:
                continue
            # Frames at 60 Hz are what the measure is for: a game that never
            # kept them (a machine too busy) cannot show it.
            if not sum(int(m.group(6)) for m in offs):
                return "the %s never measured its copies at a steady 60 Hz: %s" % (
                    g.name, [m.group(0) for m in offs])
            # Driving is what a copy can follow: in a battle the hits and kills
            # move cars by blows that a copy learns of only at the next
            # snapshot, so there the figures are logged but not bounded.
            far = [m.group(0) for m in offs if int(m.group(6)) and float(m.group(5)) > 2.0]
            if far and args.mode != "battle":
                return "the %s's copies were off by more than 2 units at p99: %s" % (g.name, far)
    if args.autopilot:
        failure = check_autopilot(args, games)
        if failure:
            return failure
    if not host.all(SUMMARY):
        return "no summary from the robot"
    return None


def sync_distances(args, host):
    """The robot's sync distances: all of them, and the largest of each stage-1 line with every port."""
    players = args.clients + 1
    distances, full = [], []
    for m in host.all(SYNC):
        off = dict((int(p), float(d)) for p, d in (x.split(":") for x in m.group(4).split()))
        if m.group(1) == "1" and m.group(2) == str(players) and sorted(off) == list(range(2, players + 1)):
            full.append(max(off.values()))
        distances += off.values()
    return distances, full


def report(args, games, label):
    host = games[0]
    for g in (host, games[1]) if len(games) > 1 else (host,):
        print("%s: %s: %s" % (label, g.name, g.all(RULES)[0].group(0)))
    for m in host.all(OVER):
        print("%s: host: %s" % (label, m.group(0)))
    for m in host.all(FINISHED) + host.all(WON):
        print("%s: host: %s" % (label, m.group(0)))
    for m in host.all(RESULT):
        print("%s: every game: %s" % (label, m.group(0)))
    for g in games:
        for m in g.all(OFF):
            print("%s: %s: %s" % (label, g.name, m.group(0)))
    print("%s: host: %s" % (label, host.all(SUMMARY)[0].group(0)))


def robot(args, game, data, label="online play"):
    seconds = args.rounds * (args.time + 15)
    games, failure = start_robot(args, game, data, label)

    def failed(what, g=None):
        return stop(label, games, what, g, args.logs)

    if failure:
        return failed(failure, games[0])
    host, clients = games[0], games[1:]
    end = time.time() + args.timeout + seconds

    def left():
        return max(1, end - time.time())

    players = args.clients + 1
    checks = [(host, "online test: %d players in, setting up" % players)]
    checks += [(g, "online: go, stage 1") for g in games]
    checks += [(host, "online: sync stage 1, %d cars, %d human players, off by:" % (players, players)),
               (host, "online test: told everyone where the %d cars are, stage 1" % players)]
    checks += [(c, "online: the host ended the round, winner ") for c in clients]
    checks += [(g, "testdrive: the race was left: quitting") for g in games]
    # Only a finish ends a drag race (it has no round time): a race no car
    # can finish, every car off the floor or stuck, would hold every game to
    # the timeout. A lap takes some 20 s: the first round must be over within
    # the round's time (and the start's 15 s) of the go.
    go = None
    for g, text in checks:
        limit = left()
        drag_end = args.mode == "drag" and go is not None and text.startswith("online: the host ended the round")
        if drag_end:
            limit = min(limit, max(1, go + args.time + 15 - time.time()))
        if not g.wait_for(text, limit):
            why = " (no car finished the drag race within %d s of the go)" % (args.time + 15) if drag_end else ""
            return failed('missing "%s" from the %s%s' % (text, g.name, why), g)
        if go is None and text.startswith("online: go, stage 1"):
            go = time.time()
    for g in games:
        status = g.finish(left())
        if status != 0:
            return failed("exit status %s from the %s" % (status, g.name), g)
    save_logs(games, args.logs)
    failure = check_robot(args, games, label)
    if failure:
        return failed(failure)
    distances, full = sync_distances(args, host)
    if not full:
        return failed("no sync line of stage 1 with every port's distance", host)
    # Standing cars: a car still falling onto its start is far from a snapshot
    # a frame old (the more so the slower the frames); once the cars are down,
    # by the round's last line, every copy must be within 2 units.
    if not args.minutes and not args.autopilot and full[-1] >= 2:
        return failed("copies 2 units or more off at the end of stage 1: %s" % full, host)
    if distances:
        distances.sort()
        print("%s: %d sync lines, off by p50 %.2f, p99 %.2f, max %.2f" % (
            label, len(host.all(SYNC)), distances[len(distances) // 2],
            distances[min(len(distances) - 1, int(len(distances) * 0.99))], distances[-1]))
    report(args, games, label)
    print("%s: PASSED" % label)
    return 0


def session(args, game, data):
    """The gate: a battle and a drag race of three, every car on the autopilot."""
    label = "online session"
    runs = [("battle", 2, 2, 20), ("drag", 2, 1, 60)]
    for mode, clients, rounds, seconds in runs:
        args.mode, args.clients, args.rounds, args.time, args.autopilot = mode, clients, rounds, seconds, True
        args.minutes = None
        if robot(args, game, data, "%s (%s)" % (label, mode)) != 0:
            print("%s: FAILED" % label)
            return 1
    print("%s: PASSED" % label)
    return 0


def menus(args, game, data):
    """A battle the host sets up through the menus, both cars on the autopilot."""
    label = "online menus battle"

    def script(name):
        with open(os.path.join(TOOLS, name)) as f:
            return f.read().strip()

    # Play runs on the real clock, as a person's does: the rounds last the
    # round time in seconds, however slow the frames.
    host = Game("host", game, data, {"ZOLT_AUTOPILOT": "1"}, script("menus_battle_host.pad"),
                SMALL + ANY_PORT, steady=False)
    games = [host]

    def failed(what, g=None):
        return stop(label, games, what, g, args.logs)

    port = hosting_port(host, 120)
    if not port:
        return failed('missing "online: hosting at ADDR:PORT" from the host', host)
    client = Game("client", game, data, {"ZOLT_AUTOPILOT": "1", "ZOLT_ONLINE_ADDRESS": "127.0.0.1:%d" % port},
                  script("menus_battle_joiner.pad"), SMALL, steady=False)
    games.append(client)
    checks = [(client, "online: connected as port 2"), (host, "online: setting up progression 7 level 0"),
              (host, "online: go, stage 1"), (client, "online: go, stage 1"),
              (client, "online: the host ended the round, winner ")]
    end = time.time() + args.timeout
    for g, text in checks:
        if not g.wait_for(text, max(1, end - time.time())):
            return failed('missing "%s" from the %s' % (text, g.name), g)
    for g in games:
        status = g.finish(max(5, end - time.time()))
        if status != 0:
            return failed("exit status %s from the %s" % (status, g.name), g)
    save_logs(games, args.logs)
    for pattern, what in ((RULES, "rules"), (RESULT, "result")):
        failure = check_same(games, pattern, what)
        if failure:
            return failed(failure)
    results = host.all(RESULT)
    rounds = len(results)
    rules = host.all(RULES)[0].group(0)
    m = re.search(r" rounds (\d+)", rules)
    if not m or int(m.group(1)) != rounds:
        return failed("%d round results for the rules %r" % (rounds, rules))
    for g in games:
        if not any(line.startswith("autopilot: first shot at ") for line in g.lines):
            return failed("the %s's car never fired" % g.name, g)
    kills = sum(int(k) for m in results for k in re.findall(r" \d+:(-?\d+)/\d+", m.group(0)))
    if kills <= 0:
        return failed("no kill in the battle's results: %s" % [m.group(0) for m in results])
    args.rounds, args.mode = rounds, "battle"
    failure = check_autopilot(args, games)
    if failure:
        return failed(failure)
    for g in games:
        print("%s: %s: %s" % (label, g.name, g.all(RULES)[0].group(0)))
    for m in host.all(OVER):
        print("%s: host: %s" % (label, m.group(0)))
    for g in games:
        for m in g.all(RESULT):
            print("%s: %s: %s" % (label, g.name, m.group(0)))
        for line in g.lines:
            if line.startswith("autopilot: battle round: ") or line.startswith("rules: all rounds complete"):
                print("%s: %s: %s" % (label, g.name, line))
        cars = sum(1 for line in g.lines if line.startswith("autopilot: the next car at "))
        print("%s: %s: the car came back %d times" % (label, g.name, cars))
    print("%s: PASSED" % label)
    return 0


def pair(args, game, data):
    tunnel = args.via == "tunnel"
    label = "online pair (%s)" % args.via
    games = []

    def failed(what, g=None):
        return stop(label, games, "missing " + what, g, args.logs)

    host_env = {}
    forward = free_port()
    if tunnel:
        host_env = {"PATH": TOOLS + os.pathsep + os.environ.get("PATH", ""),
                    "ZOLT_TUNNEL_FORWARD_PORT": str(forward)}
    # Waits are in frames: long enough at 60 frames a second, longer when frames are slower.
    wait = 2400 if tunnel else 900
    host = Game("host", game, data, host_env, host_script(tunnel, wait), SMALL + ANY_PORT)
    games.append(host)
    client_env = {}
    if args.client_mod:
        client_env["ZOLT_MODS_DIR"] = os.path.abspath(args.client_mod)
    if tunnel:
        # The client needs the room code, which the host's invite line gives once the tunnel is up.
        if not host.wait_for("online: starting a tunnel", 90):
            return failed('"online: starting a tunnel" from the host', host)
        invite = host.wait_for("online: tunnel ready, invite ", 90)
        if not invite:
            return failed('"online: tunnel ready" from the host', host)
        code = invite.rsplit("/", 1)[1].strip()
        client_env["ZOLT_ONLINE_ADDRESS"] = "ws://127.0.0.1:%d/%s" % (forward, code)
    else:
        port = hosting_port(host, 90)
        if not port:
            return failed('"online: hosting at ADDR:PORT" from the host', host)
        client_env["ZOLT_ONLINE_ADDRESS"] = "127.0.0.1:%d" % port
    client = Game("client", game, data, client_env, client_script(wait + 600), SMALL)
    games.append(client)

    if args.client_mod:
        checks = [(host, "online: a player has other mods"), (client, "online: Mods or prototype differ")]
    else:
        checks = [(client, "online: connected as port 2"), (host, "online: port 2: the same mods (no mods)"),
                  (host, "online: setting up progression 7 level 0"), (host, "for ports 3"),
                  (host, "online: starting, this is port 1"), (client, "online: starting, this is port 2"),
                  (host, "online: go, stage 1"), (client, "online: go, stage 1"),
                  (host, "testdrive: the race was left: quitting"),
                  (client, "testdrive: the race was left: quitting")]
    end = time.time() + args.timeout
    for g, text in checks:
        if not g.wait_for(text, max(1, end - time.time())):
            return failed('"%s" from the %s' % (text, g.name), g)
    if args.client_mod:
        for g in games:
            g.proc.kill()
            g.finish(10)
    else:
        for g in games:
            status = g.finish(max(5, end - time.time()))
            if status != 0:
                return failed("exit status 0 from the %s (got %s)" % (g.name, status), g)
    save_logs(games, args.logs)
    print("%s: PASSED" % label)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--game", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--via", choices=["direct", "tunnel"], default="direct")
    ap.add_argument("--client-mod", help="a mods folder for the client only")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--robot", action="store_true", help="the host is the robot of ZOLT_ONLINE_TEST")
    ap.add_argument("--session", action="store_true", help="the gate: a battle and a drag race on the autopilot")
    ap.add_argument("--menus", action="store_true", help="a battle set up through the menus, on the autopilot")
    ap.add_argument("--clients", type=int, default=2, help="clients of the robot host (1 to 7)")
    ap.add_argument("--mode", choices=["battle", "drag"], default="battle", help="the robot's level")
    ap.add_argument("--rounds", type=int, help="the robot's rounds (default 1, or one a minute with --minutes)")
    ap.add_argument("--time", type=int, help="seconds a round lasts (default 20, or 60 with --minutes)")
    ap.add_argument("--autopilot", action="store_true", help="every car drives itself")
    ap.add_argument("--minutes", type=float, help="the robot's level lasts this long (a load test)")
    ap.add_argument("--logs", help="a folder for each game's log")
    args = ap.parse_args()
    game = os.path.abspath(args.game)
    data = os.path.abspath(args.data)
    if args.session:
        return session(args, game, data)
    if args.menus:
        return menus(args, game, data)
    if args.robot:
        args.clients = max(1, min(7, args.clients))
        if args.time is None:
            args.time = 60 if args.minutes else 20
        if args.rounds is None:
            args.rounds = max(1, min(99, round(args.minutes * 60 / args.time))) if args.minutes else 1
        return robot(args, game, data)
    return pair(args, game, data)


if __name__ == "__main__":
    sys.exit(main())
