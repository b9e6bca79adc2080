#!/usr/bin/env python3
"""A client of the game's asset viewer, standard library only.

Starts `game` in viewer mode (headless; a display must be at hand, such as a
private Xvfb), reads the port from its log, proves the token and speaks the
line protocol. As a program it runs one check against a data folder:

  viewer_client.py --game build/bin/game --data T --schemas T/schemas packs

"packs" lists every pack, loads the test car's pack 0 with its share pack
first, finds its root record typed in the outline, quits, and prints
"viewer: PASSED: ..." with status 0 once the game has ended with 0. "mode"
checks the switches of the viewer's mode likewise. "frames" maps the frame
ring, takes frames, has one saved as a screenshot and compares the two, and
reads a texture and a sound through the media blob. "world" loads testland's
world, reads its status, finds its overlays' colours in a screenshot, checks
start 0, applies and drops testland-levels/good.json, saves the cars' envelope
with "spawnbox" and lets the world go.
"""
import argparse
import json
import math
import mmap
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib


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
        # The folder is of one release: hello names the one its packs are in.
        releases = sorted({p["release"] for p in listed})
        if releases != [hello["release"]]:
            raise RuntimeError("hello says release %r, the packs are %r" % (hello["release"], releases))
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


class Ring:
    """The viewer's frame ring, mapped read-write (the client writes `consumed`)."""

    def __init__(self, info):
        self.info = info
        self.fd = os.open("/dev/shm/" + info["name"].lstrip("/"), os.O_RDWR)
        self.map = mmap.mmap(self.fd, info["size"])

    def close(self):
        self.map.close()
        os.close(self.fd)

    def word(self, off):
        return struct.unpack_from("<I", self.map, off)[0]

    def header(self):
        magic = bytes(self.map[0:4])
        version, key, head, slots, capacity, published, latest, consumed, fmt = struct.unpack_from(
            "<IQIIIIIII", self.map, 4)
        return {"magic": magic, "version": version, "key": key, "headerSize": head, "slots": slots,
                "capacity": capacity, "published": published, "latest": latest, "consumed": consumed,
                "format": fmt}

    def slot(self, i):
        seq, frame, width, height, stride, published = struct.unpack_from("<6I", self.map, 64 + 32 * i)
        return {"seq": seq, "frame": frame, "width": width, "height": height, "stride": stride,
                "published": published}

    def take(self, consume=True):
        """The newest stable frame (slot record and pixels), or None; `consumed` written when taken."""
        if self.word(28) == 0:
            return None
        i = self.word(32)
        before = self.slot(i)
        if before["seq"] & 1:
            return None
        start = 4096 + i * self.info["capacity"]
        pixels = bytes(self.map[start:start + before["stride"] * before["height"]])
        if self.slot(i)["seq"] != before["seq"]:
            return None
        if consume:
            struct.pack_into("<I", self.map, 36, before["published"])
        before["slot"] = i
        before["pixels"] = pixels
        return before

    def consume(self, value):
        struct.pack_into("<I", self.map, 36, value)


def wait_frame(v, ring, after=0, timeout=20, consume=True):
    """Serves the viewer (status requests) until a frame past `after` published frames is taken."""
    end = time.time() + timeout
    while time.time() < end:
        got = ring.take(consume)
        if got and got["published"] > after:
            return got
        v.request({"cmd": "status"})
        time.sleep(0.01)
    raise RuntimeError("no frame published past %d" % after)


def read_png(path):
    """RGB rows of a PNG of 8-bit RGB or RGBA, any filter."""
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError("%s is not a PNG" % path)
    at, idat, head = 8, b"", None
    while at < len(data):
        n, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    w, h, depth, colour = head[0], head[1], head[2], head[3]
    if depth != 8 or colour not in (2, 6):
        raise RuntimeError("%s: depth %d colour %d" % (path, depth, colour))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pr) & 255
        for x in range(w):
            out += line[x * bpp:x * bpp + 3]
        prev = line
    return w, h, bytes(out)


def read_bmp(path):
    """RGB rows, top first, of an uncompressed or bit-field BMP of 24 or 32 bits."""
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:2] != b"BM":
        raise RuntimeError("%s is not a BMP" % path)
    off = struct.unpack_from("<I", data, 10)[0]
    w, h, _, bits, comp = struct.unpack_from("<iiHHI", data, 18)
    masks = (0xFF0000, 0xFF00, 0xFF)
    if comp == 3:
        masks = struct.unpack_from("<III", data, 54)
    if bits not in (24, 32):
        raise RuntimeError("%s: %d bits" % (path, bits))
    bpp = bits // 8
    stride = (w * bpp + 3) & ~3
    out = bytearray()
    rows = range(abs(h) - 1, -1, -1) if h > 0 else range(abs(h))
    for y in rows:
        line = data[off + y * stride:off + y * stride + w * bpp]
        for x in range(w):
            px = int.from_bytes(line[x * bpp:(x + 1) * bpp], "little")
            for m in masks:
                shift = (m & -m).bit_length() - 1
                out.append((px & m) >> shift)
    return w, abs(h), bytes(out)


def rgb_of(frame):
    px = frame["pixels"]
    return bytes(b for i in range(0, len(px), 4) for b in px[i:i + 3])


def blob_data(reply):
    """The data a media reply put into its blob, checked against the header."""
    b = reply["blob"]
    fd = os.open("/dev/shm/" + b["name"].lstrip("/"), os.O_RDONLY)
    try:
        with mmap.mmap(fd, b["size"], prot=mmap.PROT_READ) as mm:
            magic, version, key, serial, length, offset = struct.unpack_from("<4sIQIII", mm, 0)
            if (magic, version, key, serial, length, offset) != (
                    b"ZOLM", 1, int(b["key"], 16), b["serial"], b["length"], 64):
                raise RuntimeError("blob header %r against %r" % ((magic, version, key, serial, length), b))
            return bytes(mm[64:64 + length])
    finally:
        os.close(fd)


def check_media(v):
    """Testland's world texture 0 and the world's sawtooth through the media blob."""
    for kind in ("world", "world_texture"):
        r = v.request({"cmd": "load", "archive": "testland", "type": kind, "id": 0})
        if not r.get("ok"):
            raise RuntimeError("load %s: %r" % (kind, r))
    tex = v.request({"cmd": "texture", "node": "base://testland/world_texture_0/texture/0"})
    if not tex.get("ok"):
        raise RuntimeError("texture: %r" % tex)
    px = blob_data(tex)
    w, h = tex["levelData"][0]["width"], tex["levelData"][0]["height"]
    if len(px) != w * h * 4 or any(px[i:i + 4] != bytes([0xFF, 0x80, 0x40, 0xFF]) for i in range(0, len(px), 4)):
        raise RuntimeError("world texture 0 is not 0xFF8040FF throughout")
    snd = v.request({"cmd": "sound", "pack": "testland/world_0", "node": "sound/0"})
    if not snd.get("ok"):
        raise RuntimeError("sound: %r" % snd)
    pcm = struct.unpack("<%dh" % snd["length"], blob_data(snd))
    if list(pcm) != [(i % 16) * 1000 - 8000 for i in range(64)]:
        raise RuntimeError("the sawtooth came back as %r" % (pcm[:20],))
    return "texture %dx%d 0xFF8040FF and a sawtooth of %d samples through the blob" % (w, h, len(pcm))


def check_dump(args):
    """With no output device the mixer still runs: ZOLT_AUDIODUMP holds the sound "play" started."""
    dump = os.path.join(args.data, "viewer-mix.raw")
    v = Viewer(args.game, args.data, args.schemas, env={"SDL_AUDIO_DRIVER": "nosuchdriver", "ZOLT_AUDIODUMP": dump})
    try:
        v.open()
        v.request({"cmd": "load", "archive": "testland", "type": "world", "id": 0})
        played = v.request({"cmd": "play", "pack": "testland/world_0", "node": "sound/1"})
        if not played.get("ok") or played.get("device") is not False:
            raise RuntimeError("play without a device: %r" % played)
        time.sleep(0.5)
        audio = v.request({"cmd": "status"})["audio"]
        if audio["voices"] != 1 or audio["device"] is not False:
            raise RuntimeError("status while playing: %r" % audio)
        v.request({"cmd": "quit"})
        v.wait()
    finally:
        v.close()
    with open(dump, "rb") as fh:
        data = fh.read()
    samples = struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])
    loudest = max((abs(x) for x in samples), default=0.0)
    if loudest < 0.01:
        raise RuntimeError("the mixer's dump is silent (%d samples)" % len(samples))
    return "the mix dumped without a device (peak %.3f)" % loudest


def check_frames(args):
    """The frame ring at 320 x 240: its header, slot order and pacing; a
    screenshot equal to the ring's frame; the media blob; the statistics line."""
    v = Viewer(args.game, args.data, args.schemas, env={"ZOLT_VIEWER_STATS": "1"})
    ring = None
    try:
        v.open()
        off = v.request({"cmd": "status"})
        if off["frames"] != {"on": False}:
            raise RuntimeError("frames before any request: %r" % off["frames"])
        for bad in ((15, 16), (16, 2161), (3841, 16)):
            r = v.request({"cmd": "frames", "width": bad[0], "height": bad[1]})
            if r.get("ok") or r.get("error") != "frames takes width and height, 16x16 .. 3840x2160":
                raise RuntimeError("frames %r: %r" % (bad, r))
        info = v.request({"cmd": "frames", "width": 320, "height": 240, "seq": 1})
        if not info.get("ok") or info["capacity"] != 320 * 240 * 5 or info["size"] != 4096 + 3 * info["capacity"]:
            raise RuntimeError("frames: %r" % info)
        ring = Ring(info)
        head = ring.header()
        if (head["magic"], head["version"], head["key"], head["headerSize"], head["slots"], head["format"]) != (
                b"ZOLF", 1, int(info["key"], 16), 4096, 3, 1):
            raise RuntimeError("ring header: %r against %r" % (head, info))
        # A client that never consumes gets one frame plus the one in flight.
        time.sleep(0.5)
        for _ in range(20):
            v.request({"cmd": "status"})
        stalled = ring.header()["published"]
        if stalled not in (1, 2):
            raise RuntimeError("a client that never consumed got %d frames" % stalled)
        time.sleep(0.2)
        for _ in range(10):
            v.request({"cmd": "status"})
        if ring.header()["published"] != stalled:
            raise RuntimeError("frames went on without the client taking them")
        slots, published = [], 0
        while len(slots) < 5:
            got = wait_frame(v, ring, published)
            published = got["published"]
            slots.append((published, got["slot"]))
        for p, slot in slots:
            if slot != (p - 1) % 3:
                raise RuntimeError("published frames went to slots %r" % slots)
        if (got["width"], got["height"], got["stride"]) != (320, 240, 1280):
            raise RuntimeError("frame size: %r" % {k: got[k] for k in ("width", "height", "stride")})
        status = v.request({"cmd": "status"})["frames"]
        if not status["on"] or status["width"] != 320 or status["published"] < published:
            raise RuntimeError("status: %r" % status)
        # Smaller reuses the ring; larger makes a new one and unlinks the old name.
        small = v.request({"cmd": "frames", "width": 160, "height": 120})
        if (small["name"], small["key"]) != (info["name"], info["key"]):
            raise RuntimeError("a smaller size made a new ring: %r" % small)
        big = v.request({"cmd": "frames", "width": 3840, "height": 2160})
        if not big.get("ok") or big["name"] == info["name"] or big["key"] == info["key"]:
            raise RuntimeError("3840x2160: %r" % big)
        if os.path.exists("/dev/shm/" + info["name"].lstrip("/")):
            raise RuntimeError("the replaced ring's name is still there")
        ring.close()
        ring = Ring(big)
        wait_frame(v, ring)
        if v.request({"cmd": "frames", "width": 16, "height": 16})["name"] != big["name"]:
            raise RuntimeError("16x16 did not reuse the ring")
        ring.close()
        # The grid of testland's world geometries drawn: every one of them,
        # over more than the background.
        world = v.request({"cmd": "load", "archive": "testland", "type": "world", "id": 0})
        if not world.get("ok"):
            raise RuntimeError("load: %r" % world)
        nodes = v.request({"cmd": "outline"}).get("nodes", [])
        geometries = sum(1 for n in nodes if isinstance(n, dict) and n.get("kind") == "geometry")
        if geometries < 2:
            raise RuntimeError("testland's world pack shows %d geometries" % geometries)
        v.request({"cmd": "focus"})
        info = v.request({"cmd": "frames", "width": 320, "height": 240})
        ring = Ring(info)
        wait_frame(v, ring, ring.header()["published"])
        frame = wait_frame(v, ring, ring.header()["published"])
        background = bytes([48, 52, 60])
        px = rgb_of(frame)
        drawn = sum(1 for i in range(0, len(px), 3) if px[i:i + 3] != background)
        status = v.request({"cmd": "status"})
        if drawn == 0 or status["drawn"] != geometries:
            raise RuntimeError("the grid is not in the frame (%d pixels, %r of %d geometries drawn)"
                               % (drawn, status["drawn"], geometries))
        empty = v.request({"cmd": "pick", "x": 2, "y": 2})
        if not empty.get("ok") or empty.get("node", 0) is not None:
            raise RuntimeError("pick on empty space: %r" % empty)
        shots = []
        for ext in ("png", "bmp"):
            path = os.path.join(args.data, "shot." + ext)
            v.send_raw((json.dumps({"cmd": "screenshot", "path": path, "seq": 7}) + "\n").encode())
            while True:
                ring.take()
                reply = json.loads(v.read_line())
                if reply.get("seq") == 7:
                    break
            if not reply.get("ok") or (reply["width"], reply["height"]) != (320, 240):
                raise RuntimeError("screenshot: %r" % reply)
            w, h, rgb = (read_png if ext == "png" else read_bmp)(path)
            after = wait_frame(v, ring, ring.header()["published"])
            if (w, h) != (320, 240) or rgb != rgb_of(after):
                raise RuntimeError("the %s screenshot differs from the ring's frame" % ext)
            shots.append(ext)
        media = check_media(v)
        if not v.saw("viewer: frames ", timeout=5):
            raise RuntimeError("ZOLT_VIEWER_STATS=1 logged no statistics line")
        v.request({"cmd": "frames", "on": False})
        if os.path.exists("/dev/shm/" + info["name"].lstrip("/")):
            raise RuntimeError("the ring's name outlived frames off")
        if v.request({"cmd": "status"})["frames"] != {"on": False}:
            raise RuntimeError("frames off still shows a ring")
        v.request({"cmd": "quit"})
        if v.wait() != 0:
            raise RuntimeError("the game did not end with 0")
        media += "; " + check_dump(args)
        print("viewer: PASSED: frames 320x240 into slots %s, %d stalled, a grid of %d geometries drawn over %d pixels, "
              "screenshots %s equal to the ring's frame; %s"
              % ([s for _, s in slots], stalled, geometries, drawn, "/".join(shots), media))
        return 0
    finally:
        if ring:
            ring.close()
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


def screenshot(v, path):
    """Has `path` written from the next drawn frame; its RGB rows (a PNG)."""
    v.send_raw((json.dumps({"cmd": "screenshot", "path": path, "seq": 9}) + "\n").encode())
    while True:
        reply = json.loads(v.read_line())
        if reply.get("seq") == 9:
            break
    if not reply.get("ok"):
        raise RuntimeError("screenshot: %r" % reply)
    return read_png(path)


def check_world(args):
    """Testland's world loaded, its status, overlays drawn in their colours,
    and the world let go."""
    v = Viewer(args.game, args.data, args.schemas)
    try:
        v.open()
        names = [w["name"] for w in v.request({"cmd": "worlds"})["worlds"]]
        if "testland" not in names:
            raise RuntimeError("worlds: %r" % names)
        first = v.request({"cmd": "world", "name": "testland"})
        if not first.get("ok"):
            raise RuntimeError("world: %r" % first)
        status = first["world"]
        if status["pack"] != "testland/world_0" or status["quads"] < 1 or status["tileCars"] < 1:
            raise RuntimeError("world status: %r" % status)
        v.request({"cmd": "camera", "distance": 350, "pitch": 50, "target": [0, 0, 0]})
        shot = os.path.join(args.data, "world.png")
        _, _, plain = screenshot(v, shot)
        on = v.request({"cmd": "overlays", "regions": True, "spawns": True, "paths": True})["overlays"]
        if not (on["regions"] and on["spawns"] and on["paths"]) or on["loaded"]:
            raise RuntimeError("overlays: %r" % on)
        if v.request({"cmd": "overlays", "collision": 1})["overlays"]["collision"]:
            raise RuntimeError("a number turned an overlay on")
        _, _, lines = screenshot(v, shot)
        colours = {"start": {(60, 255, 60)}, "path": {(255, 200, 60), (90, 200, 255)},
                   "region": {(150, 150, 160), (255, 230, 40)}}
        found = {}
        for name, want in colours.items():
            count = sum(1 for i in range(0, len(lines), 3) if tuple(lines[i:i + 3]) in want)
            before = sum(1 for i in range(0, len(plain), 3) if tuple(plain[i:i + 3]) in want)
            if count <= before:
                raise RuntimeError("no %s lines in the frame (%d pixels, %d before)" % (name, count, before))
            found[name] = count - before
        # Start 0 is clear where it stands, on the floor.
        start = v.request({"cmd": "records", "table": "tileCars"})["records"][0]
        checked = v.request({"cmd": "startcheck", "starts": [{"pos": start["pos"], "rotY": start["rotY"]}]})
        if not checked.get("ok") or not checked["starts"][0]["clear"]:
            raise RuntimeError("startcheck of start 0: %r" % checked)
        # The world's records read through the written schemas: fields by name.
        tile = v.request({"cmd": "record", "path": "World/0/tileCars/0"}).get("fields") or {}
        if tile.get("editorId") != 100 or [tile["pos"][k] for k in "xyz"] != start["pos"]:
            raise RuntimeError("tile car 0 untyped: %r" % tile)
        world = v.request({"cmd": "record", "path": "World/0"}).get("fields") or {}
        if world.get("numTileCars") != status["tileCars"] or world.get("numQuads") != status["quads"]:
            raise RuntimeError("World/0 untyped: %r" % world)
        # A level file applied appends a tile car; dropped, the counts are the first ones again.
        def tile_cars():
            return len(v.request({"cmd": "records", "table": "tileCars"})["records"])
        def timers():
            return v.request({"cmd": "records", "table": "timers"})["records"]
        cars = tile_cars()
        clocks = timers()
        level = v.request({"cmd": "level", "path": os.path.join(args.data, "testland-levels", "good.json")})
        if not level.get("ok") or level["level"] is None:
            raise RuntimeError("level: %r" % level)
        if tile_cars() != cars + 1:
            raise RuntimeError("the level's tile car is not listed (%d, then %d)" % (cars, tile_cars()))
        dropped = v.request({"cmd": "level", "path": None})
        if dropped.get("level", 0) is not None or tile_cars() != cars:
            raise RuntimeError("the level was not dropped: %r" % dropped)
        again = v.request({"cmd": "world"})["world"]
        for key in ("quads", "tileCars", "tileCreatures", "volumes", "navPoints"):
            if again[key] != status[key]:
                raise RuntimeError("after the level, %s is %r, not %r" % (key, again[key], status[key]))
        if [c["path"] for c in timers()] != [c["path"] for c in clocks]:
            raise RuntimeError("after the level, the timers are %r, not %r" % (timers(), clocks))
        # The envelope of every car, saved beside the data and read back whole.
        box_path = os.path.join(args.data, "spawnbox.json")
        box = v.request({"cmd": "spawnbox", "path": box_path})
        if not box.get("ok"):
            raise RuntimeError("spawnbox: %r" % box)
        with open(box_path) as f:
            saved = json.load(f)
        if saved.get("box") != box["box"] or os.path.exists(box_path + ".tmp"):
            raise RuntimeError("spawnbox wrote %r for %r" % (saved, box))
        v.request({"cmd": "world_unload"})
        after = v.request({"cmd": "status"})
        if after["world"] is not None:
            raise RuntimeError("world_unload left %r" % after["world"])
        loaded = [p["name"] for p in v.request({"cmd": "loaded"}).get("packs", [])]
        if any("world" in name for name in loaded):
            raise RuntimeError("the world pack outlived world_unload: %r" % loaded)
        v.request({"cmd": "quit"})
        if v.wait() != 0:
            raise RuntimeError("the game did not end with 0")
        print("viewer: PASSED: world testland of %d quadrants and %d start cars; overlay pixels %s; start 0 clear "
              "and typed; "
              "good.json's tile car listed and dropped; the envelope of %d cars saved; unloaded"
              % (status["quads"], status["tileCars"], found, box["box"]["cars"]))
        return 0
    finally:
        v.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--schemas")
    ap.add_argument("check", choices=["packs", "mode", "edit", "frames", "world"])
    args = ap.parse_args()
    checks = {"packs": check_packs, "mode": check_mode, "edit": check_edit, "frames": check_frames,
              "world": check_world}
    try:
        return checks[args.check](args)
    except Exception as e:  # noqa: BLE001 -- any failure is reported the same way
        print("viewer: FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
