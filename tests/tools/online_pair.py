#!/usr/bin/env python3
"""Two games on one data folder play an online battle.

online_pair.py --game build/bin/game --data T --via direct|tunnel

A host and a client run headless on the data set (each with a preference
folder of its own, dummy audio and ZOLT_TESTDRIVE=1) and are steered by pad
scripts: the host opens a session (on every interface, or through the tunnel
program), sets up the battle once the client is in and chooses its car; the
client joins (by address, or by the tunnel's invite) and chooses. The host then
leaves the race, which brings the client back too, and both quit. With --via
tunnel a stand-in of the tunnel program (tests/tools/cloudflared) goes first on
the search path; it forwards a loopback port to the game's, and the client
joins with "ws://127.0.0.1:PORT/CODE", CODE from the host's invite line.
With --client-mod FOLDER (a mods folder, e.g. with testland.qmod unpacked in
it) the client alone has a mod: the host logs that a player has other mods
(its lobby then reads "Players: 2/8, 1 other mods") and the client's session
ends with "Mods or prototype differ".

Prints "online pair (VIA): PASSED" and exits 0, or "online pair (VIA):
FAILED" with the first line missing and exits 1.

online_pair.py --game build/bin/game --data T --robot [--clients N] [--minutes M]

The host is the robot of ZOLT_ONLINE_TEST: it hosts from the main menu by
itself, sets up a battle of one round once the N clients (2 by default) are
in, and logs how far the copies are from their snapshots and whether every
car started clear. The clients join by address and choose. Every game must go,
show its spawns, end the round as the host says and quit when the race is
left; the host's last distances must be under 2 units and no car may overlap
another, fall or stand in a wall. With --minutes the level lasts about that
long (five rounds a minute) and the distances' p50 and p99 are printed (a load test by hand, with
ZOLT_NET_SIM in the environment). Prints "online play: PASSED" or "online
play: FAILED".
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
    # Once both chose, the battle's rounds end at once: A on each round's
    # summary goes on, and the last leaves the level for the title (presses
    # before that land on the waiting screen, which has no rows).
    steps += ["+120:a"] * 16
    return presses(steps)


# The client joins at once and chooses its car and item long after the host's set-up.
def client_script(wait):
    return presses(TO_ONLINE + ["+40:down", "+20:down", "+20:a", "+40:a", "+%d:a" % wait, "+60:a"])


class Game:
    def __init__(self, name, game, data, env, script, args=()):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        pref = tempfile.mkdtemp(prefix="zolt-online-%s-" % name)
        e = dict(os.environ)
        e.update(env)
        e.update({"ZOLT_PREF_DIR": pref, "SDL_AUDIO_DRIVER": "dummy", "ZOLT_NO_DIALOG": "1",
                  "ZOLT_TESTDRIVE": "1", "ZOLT_DETERMINISTIC": "1", "ZOLT_AUTOINPUT": script})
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


def stop(label, games, what, g=None, logs=None):
    """Reports a failure with the last lines of `g` (or of every game), ends them all, and answers 1."""
    print("%s: FAILED: %s" % (label, what))
    for one in games:
        if one.proc.poll() is None:
            one.proc.kill()
        if logs:
            os.makedirs(logs, exist_ok=True)
            with open(os.path.join(logs, one.name + ".log"), "w") as f:
                f.write("\n".join(one.lines) + "\n")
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


# A robot's client joins at once and chooses its car and item once the host set up.
def robot_client_script():
    return presses(TO_ONLINE + ["+40:down", "+20:down", "+20:a", "+40:a", "+420:a", "+60:a"])


# Small windows keep the frames short with several games on one machine: the
# copies' distances grow with the frame time.
SMALL = ["--window", "320x240"]
SYNC = re.compile(r"online: sync stage (\d+), (\d+) cars, (\d+) human players, off by:(.*)")


def robot(args, game, data):
    label = "online play"
    players = args.clients + 1
    seconds = int(args.minutes * 60) if args.minutes else 20
    # testland's arena ends each round on a timer of its own (a few seconds, and the summary): a long run plays rounds.
    rounds = max(1, min(99, int(args.minutes * 5))) if args.minutes else 1
    host = Game("host", game, data, {"ZOLT_ONLINE_TEST": "host,players=%d,rounds=%d,time=%d,lobby=1"
                                     % (players, rounds, seconds)}, "", SMALL)
    games = [host]

    def failed(what, g=None):
        return stop(label, games, what, g, args.logs)

    if not host.wait_for("online: hosting at", 90):
        return failed('missing "online: hosting at" from the host', host)
    clients = []
    for k in range(args.clients):
        c = Game("client%d" % (k + 2), game, data, {"ZOLT_ONLINE_ADDRESS": "127.0.0.1"}, robot_client_script(),
                 SMALL)
        clients.append(c)
        games.append(c)
    end = time.time() + args.timeout + seconds

    def left():
        return max(1, end - time.time())

    checks = [(host, "online test: %d players in, setting up" % players)]
    checks += [(g, "online: go, stage 1") for g in games]
    checks += [(host, "online: sync stage 1, %d cars, %d human players, off by:" % (players, players)),
               (host, "online test: told everyone where the %d cars are, stage 1" % players)]
    checks += [(c, "online: the host ended the round, winner ") for c in clients]
    checks += [(g, "testdrive: the race was left: quitting") for g in games]
    for g, text in checks:
        if not g.wait_for(text, left()):
            return failed('missing "%s" from the %s' % (text, g.name), g)
    for g in games:
        status = g.finish(left())
        if status != 0:
            return failed("exit status %s from the %s" % (status, g.name), g)
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
        for g in games:
            with open(os.path.join(args.logs, g.name + ".log"), "w") as f:
                f.write("\n".join(g.lines) + "\n")
    spawn = re.compile(r"online: (spawn for port 3:|port 3 starts at)")
    if not any(spawn.search(line) for g in games for line in g.lines):
        return failed("no spawn line for port 3")
    for g in games:
        for line in g.lines:
            if line.startswith("online test: ") and re.search(r"OVERLAP|FELL|WALL", line):
                return failed("%s logged: %s" % (g.name, line), g)
    distances = []
    syncs = 0
    full = []
    for line in host.lines:
        m = SYNC.search(line)
        if not m:
            continue
        syncs += 1
        off = dict((int(p), float(d)) for p, d in (x.split(":") for x in m.group(4).split()))
        if m.group(1) == "1" and m.group(2) == str(players) and sorted(off) == list(range(2, players + 1)):
            full.append(max(off.values()))
        distances += off.values()
    if not full:
        return failed("no sync line of stage 1 with every port's distance", host)
    # A car still falling onto its start is far from a snapshot a frame old
    # (the more so the slower the frames); once the cars are down, by the
    # round's last line, every copy must be within 2 units.
    if not args.minutes and full[-1] >= 2:
        return failed("copies 2 units or more off at the end of stage 1: %s" % full, host)
    if distances:
        distances.sort()
        print("%s: %d sync lines, off by p50 %.2f, p99 %.2f, max %.2f" % (
            label, syncs, distances[len(distances) // 2], distances[min(len(distances) - 1,
                                                                      int(len(distances) * 0.99))],
            distances[-1]))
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
    ap.add_argument("--clients", type=int, default=2, help="clients of the robot host (1 to 7)")
    ap.add_argument("--minutes", type=float, help="the robot's round lasts this long (a load test)")
    ap.add_argument("--logs", help="a folder for each game's log")
    args = ap.parse_args()
    game = os.path.abspath(args.game)
    data = os.path.abspath(args.data)
    if args.robot:
        args.clients = max(1, min(7, args.clients))
        return robot(args, game, data)
    tunnel = args.via == "tunnel"
    label = "online pair (%s)" % args.via
    games = []

    def failed(what, g=None):
        return stop(label, games, "missing " + what, g)

    host_env = {}
    forward = free_port()
    if tunnel:
        host_env = {"PATH": TOOLS + os.pathsep + os.environ.get("PATH", ""),
                    "ZOLT_TUNNEL_FORWARD_PORT": str(forward)}
    # Waits are in frames: long enough at 60 frames a second, longer when frames are slower.
    wait = 2400 if tunnel else 600
    host = Game("host", game, data, host_env, host_script(tunnel, wait), SMALL)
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
        # The client starts with the host and keeps trying until the host listens.
        client_env["ZOLT_ONLINE_ADDRESS"] = "127.0.0.1"
    client = Game("client", game, data, client_env, client_script(wait + 600), SMALL)
    games.append(client)
    if not tunnel and not host.wait_for("online: hosting at", 90):
        return failed('"online: hosting at" from the host', host)

    if args.client_mod:
        checks = [(host, "online: a player has other mods"), (client, "online: Mods or prototype differ")]
    else:
        checks = [(client, "online: connected as port 2"), (host, "online: port 2: the same mods (no mods)"),
                  (host, "online: setting up progression 7 level 0"), (host, "for ports 3"),
                  (host, "online: starting, this is port 1"), (client, "online: starting, this is port 2"),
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
    print("%s: PASSED" % label)
    return 0


if __name__ == "__main__":
    sys.exit(main())
