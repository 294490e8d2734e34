#!/usr/bin/env python3
"""Web players at scale, measured (not a test): N raw WebSocket players (each the real client
in its own pseudo terminal, started by the server's web service) practise at 100x30 and press
a sideways key four times a second, reading all their screen. Over a window it prints the
server's and the clients' CPU and memory per player, and the time headless Chromium takes from
opening the page to the title screen while they play. Players come from 10.x.y.z by the
proxy header the service honours from loopback, four to an address (the per-address limit).

  /usr/bin/python3 bench/web_players.py build/brikal-server build/brikal [--players 64,256] [--seconds 20]
"""
import argparse
import os
import statistics
import sys
import threading
import time

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import cdp  # noqa: E402
import web_lib  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total


def kib(pid, field, name="status"):
    try:
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Player:
    def __init__(self, srv, i):
        addr = f"10.{i // 1024}.{i // 4 % 256}.{i % 4 + 1}"
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{srv.port}/ws?cols=100&rows=30&nick=w{i}",
                                              origin=srv.url, header=[f"X-Forwarded-For: {addr}"], timeout=30)
        self.got = 0
        self.playing = False  # the game screen's side panel was drawn
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            while True:
                _, data = self.ws.recv_data()
                if not data:
                    return
                self.got += len(data)
                if b"Combo" in data:
                    self.playing = True
        except Exception:
            return

    def keys(self, text):
        with self.lock:
            self.ws.send("k" + text)


def title_time(browser, url):
    opened = time.time()
    page = browser.open(url)
    page.wait_for("Play with others online", timeout=60)
    took = time.time() - opened
    page.close()
    return took


def run(server_bin, client_bin, n, seconds, browser):
    srv = web_lib.Server(server_bin, client_bin, "-web-max-sessions", str(n + 8))
    players = []
    base = kib(srv.proc.pid, "VmRSS:")
    try:
        for i in range(n):
            players.append(Player(srv, i))
        end = time.time() + 60
        while time.time() < end and sum(p.got > 0 for p in players) < n:
            time.sleep(0.2)
        time.sleep(2)
        for p in players:  # Practice: the second entry of the title's menu
            p.keys("\x1b[B")
            p.keys("\r")
        stop = threading.Event()

        def press():
            k = 0
            while not stop.is_set():
                k += 1
                for p in players:
                    try:
                        p.keys("h" if k % 2 else "l")
                    except Exception:
                        pass
                time.sleep(0.25)

        threading.Thread(target=press, daemon=True).start()
        time.sleep(5)  # everyone plays a while before the window
        kids = srv.children()
        s0, c0, t0, b0 = ticks([srv.proc.pid]), ticks(kids), time.time(), sum(p.got for p in players)
        time.sleep(seconds)
        s1, c1, t1, b1 = ticks([srv.proc.pid]), ticks(kids), time.time(), sum(p.got for p in players)
        rss = kib(srv.proc.pid, "VmRSS:")
        pss = sum(kib(k, "Pss:", "smaps_rollup") for k in kids)
        crss = sum(kib(k, "VmRSS:") for k in kids)
        titles = [title_time(browser, srv.url + "/?nick=probe") for _ in range(3)] if browser else []
        stop.set()
        w = t1 - t0
        k = max(len(kids), 1)
        print(f"players {n} (clients {len(kids)}, {sum(p.playing for p in players)} in their game), window {w:.1f} s, screen {(b1 - b0) / w / 1024:.0f} KiB/s in all")
        print(f"  server:  cpu {100 * (s1 - s0) / HZ / w:.1f}% of a core ({100 * (s1 - s0) / HZ / w / n:.3f}% a player),"
              f" rss {rss / 1024:.1f} MiB (+{(rss - base) / n:.0f} KiB a player over {base / 1024:.1f} MiB idle)")
        print(f"  clients: cpu {100 * (c1 - c0) / HZ / w:.1f}% of a core in all ({100 * (c1 - c0) / HZ / w / k:.2f}% each),"
              f" pss {pss / 1024:.1f} MiB in all ({pss / k / 1024:.2f} MiB each), rss {crss / k / 1024:.2f} MiB each")
        if titles:
            print(f"  page to title screen (Chromium, while they play): "
                  f"{', '.join(f'{t:.2f}' for t in titles)} s (median {statistics.median(titles):.2f} s)")
    finally:
        for p in players:
            try:
                p.ws.close()
            except Exception:
                pass
        srv.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("client")
    ap.add_argument("--players", default="64,256")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--no-browser", action="store_true")
    a = ap.parse_args()
    browser = None if a.no_browser or cdp.find_chromium() is None else cdp.Browser(1200, 800)
    try:
        for n in (int(x) for x in a.players.split(",")):
            run(a.server, a.client, n, a.seconds, browser)
    finally:
        if browser:
            browser.quit()


if __name__ == "__main__":
    main()
