#!/usr/bin/env python3
"""A client of the game's asset viewer, standard library only.

Starts `game` in viewer mode (headless; a display must be at hand, such as a
private Xvfb), reads the port from its log, proves the token and speaks the
line protocol. As a program it runs one check against a data folder:

  viewer_client.py --game build/bin/game --data T --schemas T/schemas packs

"packs" lists every pack, loads the test car's pack 0 with its share pack
first, finds its root record typed in the outline, quits, and prints
"viewer: PASSED: ..." with status 0 once the game has ended with 0. "mode"
checks the switches of the viewer's mode likewise.
"""
import argparse
import json
import math
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import threading
import time


class Viewer:
    """One viewer process and one connection to it."""

    def __init__(self, game, data, schemas=None, token=None, env=None, timeout=60):
        self.token = token or secrets.token_hex(16)
        self.sock = None
        self.buf = b""
        e = dict(os.environ)
        e.update({"ZOLT_VIEWER": "0", "ZOLT_VIEWER_TOKEN": self.token, "SDL_AUDIO_DRIVER": "dummy",
                  "ZOLT_NO_DIALOG": "1"})
        if schemas:
            e["ZOLT_VIEWER_SCHEMAS"] = schemas
        if env:
            e.update(env)
        self.proc = subprocess.Popen([game, "--data", data], env=e, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.log = []
        self.port = None
        found = threading.Event()

        def pump():
            for line in self.proc.stdout:
                self.log.append(line.rstrip("\n"))
                m = re.search(r"viewer: listening on 127\.0\.0\.1:(\d+)", line)
                if m:
                    self.port = int(m.group(1))
                    found.set()
            found.set()

        self.reader = threading.Thread(target=pump, daemon=True)
        self.reader.start()
        if not found.wait(timeout) or self.port is None:
            self.close()
            raise RuntimeError("the viewer did not listen:\n" + "\n".join(self.log[-30:]))
        self.sock = None
        self.buf = b""

    def connect(self, timeout=30):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def open(self, hello=True):
        self.sock = self.connect()
        self.buf = b""
        if hello:
            reply = self.request({"cmd": "hello", "token": self.token})
            if not reply.get("ok"):
                raise RuntimeError("hello refused: %r" % reply)
            return reply
        return None

    def send_raw(self, data, sock=None):
        (sock or self.sock).sendall(data)

    def read_line(self, sock=None, timeout=30):
        """The next reply line as text, or None when the viewer closed the connection."""
        s = sock or self.sock
        buf = self.buf if sock is None else b""
        s.settimeout(timeout)
        while b"\n" not in buf:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                if sock is None:
                    self.buf = b""
                return None
            buf += chunk
        line, rest = buf.split(b"\n", 1)
        if sock is None:
            self.buf = rest
        return line.decode()

    def request(self, obj):
        self.send_raw((json.dumps(obj) + "\n").encode())
        line = self.read_line()
        if line is None:
            raise RuntimeError("the viewer closed the connection")
        return json.loads(line)

    def saw(self, text, timeout=10):
        """Whether the game's log has shown a line containing `text` (its output may lag its replies)."""
        end = time.time() + timeout
        while True:
            if any(text in line for line in list(self.log)):
                return True
            if time.time() > end or not self.reader.is_alive():
                return any(text in line for line in list(self.log))
            time.sleep(0.05)

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def archive_counts(data):
    """Each archive of the folder (as "packs" names it) and the entry count of its table."""
    counts = {}
    for root, dirs, files in os.walk(data):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for f in files:
            if f.startswith(".") or len(f) <= 4 or f[-4:].lower() not in (".qgc", ".qpc", ".qps"):
                continue
            with open(os.path.join(root, f), "rb") as fh:
                head = fh.read(16)
            if len(head) < 16:
                continue
            # Little-endian for the PC layout, big-endian for the others.
            le = struct.unpack("<4I", head)
            words = le if le[0] == 0x020100A0 else struct.unpack(">4I", head)
            if words[0] != 0x020100A0:
                continue
            rel = os.path.relpath(os.path.join(root, f), data)[:-4].replace(os.sep, "/")
            if rel.lower().startswith("qps/english/"):
                rel = rel[12:]
            counts[rel] = words[3]
    return counts


def check_packs(args):
    v = Viewer(args.game, args.data, args.schemas)
    try:
        hello = v.open()
        packs = v.request({"cmd": "packs", "seq": 1})
        if not packs.get("ok"):
            raise RuntimeError("packs: %r" % packs)
        listed = packs["packs"]
        archives = sorted({p["archive"] for p in listed})
        for archive, count in archive_counts(args.data).items():
            got = sum(1 for p in listed if p["archive"] == archive)
            if got != count:
                raise RuntimeError("%s: %d packs listed, its table holds %d" % (archive, got, count))
        cars = [p for p in listed if p["archive"] == "testcars" and p["type"] == "car" and p["id"] == 0]
        if not cars:
            raise RuntimeError("no car 0 in testcars among %s" % archives)
        load = v.request({"cmd": "load", "archive": "testcars", "type": "car", "id": 0, "seq": 2})
        if not load.get("ok"):
            raise RuntimeError("load: %r" % load)
        outline = v.request({"cmd": "outline", "seq": 3})
        if not outline.get("ok"):
            raise RuntimeError("outline: %r" % outline)
        root = [n for n in outline["nodes"] if n["id"] == "CarAInfo/0"]
        if not root or root[0]["kind"] != "typed":
            raise RuntimeError("CarAInfo/0 is not typed: %r" % root)
        if not v.saw("viewer: share pack testcars 2 loaded first"):
            raise RuntimeError("the car's share pack was not loaded first")
        quit = v.request({"cmd": "quit", "seq": 4})
        if not quit.get("ok"):
            raise RuntimeError("quit: %r" % quit)
        status = v.wait()
        if status != 0:
            raise RuntimeError("the game ended with %d" % status)
        print("viewer: PASSED: %d packs in %d archives, %d schemas; %s has %d nodes, CarAInfo/0 typed"
              % (len(listed), len(archives), len(hello["schemas"]), load["pack"], load["numNodes"]))
        return 0
    finally:
        v.close()


def check_mode(args):
    """The mode's switches: an idle headless viewer still serves and counts its
    frames; a token past 79 characters is cut; ZOLT_VIEWER_WINDOW=1 shows the window."""
    token = "t" * 79 + "overflow"
    v = Viewer(args.game, args.data, args.schemas, token=token)
    try:
        v.token = token[:79]
        v.open()
        first = v.request({"cmd": "status"})
        time.sleep(0.5)
        second = v.request({"cmd": "status"})
        if not (first.get("ok") and second["frame"] > first["frame"] and second["headless"] is True):
            raise RuntimeError("idle frames: %r then %r" % (first, second))
        v.request({"cmd": "quit"})
        if v.wait() != 0:
            raise RuntimeError("the game did not end with 0")
    finally:
        v.close()
    v = Viewer(args.game, args.data, args.schemas, env={"ZOLT_VIEWER_WINDOW": "1x"})
    try:
        v.open()
        status = v.request({"cmd": "status"})
        if status.get("headless") is not False:
            raise RuntimeError("ZOLT_VIEWER_WINDOW=1x: %r" % status)
        if v.saw("the window is hidden", timeout=1):
            raise RuntimeError("the shown window was said to be hidden")
        v.request({"cmd": "quit"})
        v.wait()
    finally:
        v.close()
    print("viewer: PASSED: idle frames %d to %d, the token cut to 79, the window shown on request"
          % (first["frame"], second["frame"]))
    return 0


def near(a, b, tol=1e-3):
    return abs(a - b) <= tol * max(1.0, abs(b))


def orbit_pos(cam):
    """Where the orbit camera of a camera reply stands, by the viewer's conventions."""
    yaw, pitch = math.radians(cam["yaw"]), math.radians(cam["pitch"])
    t, d = cam["target"], cam["distance"]
    return [t[0] + d * math.sin(yaw) * math.cos(pitch), t[1] + d * math.sin(pitch),
            t[2] + d * math.cos(yaw) * math.cos(pitch)]


def field(reply, name):
    for f in reply.get("fields", []):
        if f["name"] == name:
            return f
    raise RuntimeError("no field %s in %r" % (name, reply))


def check_edit(args):
    v = Viewer(args.game, args.data, args.schemas)
    try:
        v.open()

        def ask(obj, ok=True):
            reply = v.request(obj)
            if bool(reply.get("ok")) != ok:
                raise RuntimeError("%s: %r" % (obj.get("cmd"), reply))
            return reply

        ask({"cmd": "load", "archive": "testcars", "type": "car", "id": 0})
        sel = ask({"cmd": "select", "node": "CarAInfo/0"})
        if sel.get("selected") != "CarAInfo/0":
            raise RuntimeError("select: %r" % sel)
        ask({"cmd": "focus", "node": "CarAInfo/0"})

        cam = ask({"cmd": "camera", "yaw": 30, "pitch": 120, "distance": 5, "target": [1, 2, 3], "fov": 151})["camera"]
        if not (near(cam["pitch"], 1.55 * 57.29578) and cam["fov"] == 60 and cam["mode"] == "orbit"):
            raise RuntimeError("camera clamps: %r" % cam)
        if not all(near(a, b) for a, b in zip(cam["pos"], orbit_pos(cam))):
            raise RuntimeError("camera at %r, expected %r" % (cam["pos"], orbit_pos(cam)))
        moved = ask({"cmd": "input", "events": [{"type": "key", "key": "down"}, {"type": "wheel", "dy": 1},
                                                {"type": "key", "key": "LEFT"}]})["camera"]
        if not (near(moved["pitch"], cam["pitch"] - 10) and near(moved["distance"], 5 * 0.9)
                and near(moved["yaw"], 15)):
            raise RuntimeError("input: %r after %r" % (moved, cam))
        if not all(near(a, b) for a, b in zip(moved["pos"], orbit_pos(moved))):
            raise RuntimeError("input: camera at %r, expected %r" % (moved["pos"], orbit_pos(moved)))
        bad = ask({"cmd": "input", "events": [{"type": "key", "key": "+"}, {"type": "tap"}]}, ok=False)
        if "not tap" not in bad["error"]:
            raise RuntimeError("input: %r" % bad)

        ask({"cmd": "set", "node": "CarAInfo/0", "field": "maxRpm", "value": 7250.5})
        got = ask({"cmd": "get", "node": "CarAInfo/0"})
        if field(got, "maxRpm")["value"] != 7250.5:
            raise RuntimeError("maxRpm read back as %r" % field(got, "maxRpm"))
        refused = ask({"cmd": "set", "node": "CarAInfo/0", "field": "collider", "value": 1234}, ok=False)
        after = ask({"cmd": "get", "node": "CarAInfo/0"})
        if after["fields"] != got["fields"]:
            raise RuntimeError("a refused store changed the record")
        if not field(after, "collider")["value"]:
            raise RuntimeError("the collider link is gone: %r" % field(after, "collider"))

        ask({"cmd": "load", "archive": "testmenu", "type": "interface", "id": 0})
        walk = ask({"cmd": "interfaces"})
        titles = [h for h in walk["interfaces"] if "pack" in h["roots"]]
        if len(titles) != 1 or not titles[0]["events"] or not titles[0]["objects"]:
            raise RuntimeError("the title screen: %r" % titles)
        targets = {e["target"] for e in titles[0]["events"]}
        offs = {h["off"] for h in walk["interfaces"]}
        if not targets <= offs:
            raise RuntimeError("events lead to %r, not all of them screens among %r" % (targets, offs))

        ask({"cmd": "quit"})
        status = v.wait()
        if status != 0:
            raise RuntimeError("the game ended with %d" % status)
        print("viewer: PASSED: camera and input as computed; maxRpm set and read back; %r refused; "
              "the title screen (%d) has %d events to %d screens among %d"
              % (refused["error"], titles[0]["off"], len(titles[0]["events"]), len(targets), len(walk["interfaces"])))
        return 0
    finally:
        v.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--schemas")
    ap.add_argument("check", choices=["packs", "mode", "edit"])
    args = ap.parse_args()
    try:
        return {"packs": check_packs, "mode": check_mode, "edit": check_edit}[args.check](args)
    except Exception as e:  # noqa: BLE001 -- any failure is reported the same way
        print("viewer: FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
