"""The web service under raw WebSocket clients: a foreign Origin is refused, a frame past the
bound closes the socket, the 5th session from one address is refused while the other four
play, and nothing but the page, its assets and the endpoint is served."""
import os
import socket
import sys
import time
import urllib.error
import urllib.request

import websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_lib  # noqa: E402


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def session(srv, nick, origin=None, header=None):
    return websocket.create_connection(f"ws://127.0.0.1:{srv.port}/ws?cols=90&rows=30&nick={nick}",
                                       origin=origin or srv.url, header=header or [], timeout=10)


def screen_bytes(ws, seconds):
    """What the session drew within seconds."""
    got = b""
    end = time.time() + seconds
    ws.settimeout(0.2)
    while time.time() < end:
        try:
            _, data = ws.recv_data()
            got += data
        except websocket.WebSocketTimeoutException:
            continue
    return got


def status_of(url):
    try:
        return urllib.request.urlopen(url, timeout=10).status
    except urllib.error.HTTPError as e:
        return e.code


def main():
    server_bin, client_bin = sys.argv[1:3]
    srv = web_lib.Server(server_bin, client_bin)
    try:
        for path, want in (("/", 200), ("/xterm.js", 200), ("/brikal.js", 200), ("/ws", 426),
                           ("/debug/vars", 404), ("/../etc/passwd", 404), ("/index.html", 404)):
            if status_of(srv.url + path) != want:
                fail(f"{path}: {status_of(srv.url + path)}, want {want}")

        for origin in ("http://evil.example", f"http://127.0.0.1:{srv.port + 1}", "null"):
            try:
                session(srv, "x", origin).close()
                fail(f"origin {origin} was let in")
            except websocket.WebSocketBadStatusException as e:
                if e.status_code != 403:
                    fail(f"origin {origin}: {e.status_code}")
        srv.wait_log(r'web refused 127\.0\.0\.1:\d+: origin "http://evil\.example"')

        big = session(srv, "big")
        if not screen_bytes(big, 1):
            fail("no screen for a session")
        big.send("k" + "x" * (64 * 1024))  # past the 16 KiB a message may have
        try:
            big.settimeout(10)
            while True:
                big.recv_data()
        except websocket.WebSocketConnectionClosedException:
            pass
        except (ConnectionError, socket.timeout) as e:
            if isinstance(e, socket.timeout):
                fail("an oversized message did not close the socket")
        srv.wait_log(r"web session of big from .* ended after \d+s: the WebSocket closed")
        srv.wait_children(0)

        players = [session(srv, f"p{i}") for i in range(4)]
        kids = srv.wait_children(4)
        try:
            session(srv, "fifth").close()
            fail("a 5th session from one address was let in")
        except websocket.WebSocketBadStatusException as e:
            if e.status_code != 503:
                fail(f"5th session: {e.status_code}")
        srv.wait_log(r"web refused 127\.0\.0\.1:\d+: 4 sessions from 127\.0\.0\.1 already")
        # Behind a reverse proxy on this machine, the address it forwards counts.
        proxied = session(srv, "viaproxy", header=["X-Forwarded-For: 10.9.9.9, 203.0.113.9"])
        srv.wait_log(r"web session of viaproxy from 203\.0\.113\.9 via 127\.0\.0\.1:\d+ started")
        proxied.close()
        srv.wait_children(4)
        for i, p in enumerate(players):  # the four still play: keys in, screen out
            screen_bytes(p, 0.3)
            p.send("r100,32")
            if not screen_bytes(p, 1.5):
                fail(f"player {i} drew nothing after the refusal")
        players[0].close()
        left = srv.wait_children(3)
        if not set(left) < set(kids):
            fail(f"clients {left}, want three of {kids}")
        for p in players[1:]:
            p.close()
        srv.wait_children(0)
    finally:
        srv.stop()
    print("web_limits: passed")


if __name__ == "__main__":
    main()
