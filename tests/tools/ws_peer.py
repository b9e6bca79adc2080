#!/usr/bin/python3
"""Another WebSocket implementation (python3-websockets) against the
transport, for the transport tests; run by the system's python3.

  ws_peer.py client URL CODE
      joins a host: HELLO, then WELCOME ("welcome PEER COUNT"), a ping
      ("pong"), a RELIABLE message to the host, the first RELIABLE from the
      host ("reliable SIZE"), then a close ("closed").
  ws_peer.py status URL
      connects where no game is and prints "status CODE" of the refusal.
  ws_peer.py server [CERT KEY]
      serves on a free 127.0.0.1 port ("port N"), answers a HELLO with a
      WELCOME, sends one RELIABLE message, waits for one back ("got SIZE")
      and closes; with CERT and KEY over TLS.
"""
import asyncio
import ssl
import struct
import sys

import websockets


def say(*words):
    print(*words, flush=True)


async def client(url, code):
    async with websockets.connect(url, compression=None) as ws:
        await ws.send(b"\x01ZOLT" + struct.pack("<HB", 3, len(code)) + code.encode())
        welcome = await ws.recv()
        say("welcome", welcome[1], welcome[2])
        pong = await ws.ping(b"12345678")
        await asyncio.wait_for(pong, 5)
        say("pong")
        await ws.send(b"\x06hello host")
        while True:
            m = await ws.recv()
            if m[0] == 6:
                say("reliable", len(m) - 1)
                break
    say("closed")


async def status(url):
    try:
        async with websockets.connect(url, compression=None):
            say("status 101")
    except websockets.exceptions.InvalidStatusCode as e:
        say("status", e.status_code)


async def server(cert, key):
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    done = asyncio.get_running_loop().create_future()

    async def serve(ws, path):
        hello = await ws.recv()
        if path != "/zolt" or hello[:5] != b"\x01ZOLT":
            say("bad hello", path)
            return
        await ws.send(b"\x02\x01\x00")
        await ws.send(b"\x06" + bytes(range(200)))
        while True:
            m = await ws.recv()
            if m[0] == 6:
                say("got", len(m) - 1)
                break
        await ws.close()
        done.set_result(True)

    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, compression=None) as s:
        say("port", s.sockets[0].getsockname()[1])
        await asyncio.wait_for(done, 60)


def main():
    mode = sys.argv[1]
    if mode == "client":
        asyncio.run(client(sys.argv[2], sys.argv[3]))
    elif mode == "status":
        asyncio.run(status(sys.argv[2]))
    else:
        asyncio.run(server(*(sys.argv[2:4] if len(sys.argv) > 3 else (None, None))))


main()
