"""The status page at / of the diagnostics address, in headless Chromium: the games table
names the players and the games as typed (markup in a game's name stays text), the totals count them, the chart is an
inline SVG with its three lines, the page runs no script and loads nothing else, and it reloads
itself. A screenshot is kept in the build folder (status_page.png)."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    server, artifact = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="brikal-status-")
    sock, debug = os.path.join(tmp, "s.sock"), free_port()
    srv = subprocess.Popen([server, "-listen-socket", sock, "-debug-address", f"127.0.0.1:{debug}"],
                           stderr=subprocess.PIPE)
    peers, browser = [], None
    try:
        end = time.time() + 20
        while not os.path.exists(sock):
            if time.time() > end:
                fail("the server did not listen")
            time.sleep(0.05)
        # Ada in game 1; Bo&amp makes a game whose name is markup: both must show as typed.
        for join in ({"n": "Ada", "g": 1}, {"n": "Bo&amp", "g": 0, "l": {"n": "<i>Mine</i>"}}):
            p = socket.socket(socket.AF_UNIX)
            p.connect(sock)
            p.sendall(json.dumps({"cmd": 7, "Data": join}).encode() + b"\n")
            peers.append(p)
        browser = cdp.Browser(900, 900)
        page = browser.open(f"http://127.0.0.1:{debug}/")
        end = time.time() + 20
        while time.time() < end:
            rows = page.eval("Array.from(document.querySelectorAll('#games tr'), r => r.innerText)") or []
            if any("Ada" in r for r in rows) and any("Bo&amp" in r for r in rows):
                break
            time.sleep(0.2)
        else:
            fail(f"no rows with the players: {rows}")
        if not any(r.startswith("1\tNo speed limit\t1\tAda\t") for r in rows):
            fail(f"game 1's row: {rows}")
        if not any(r.startswith("4\t<i>Mine</i>\t1\tBo&amp\t") for r in rows):
            fail(f"the custom game's row: {rows}")
        if page.eval("document.querySelectorAll('#games i').length") != 0:
            fail("a game's name was read as markup")
        totals = dict(page.eval("Array.from(document.querySelectorAll('#totals tr'),"
                                " r => [r.cells[0].innerText, r.cells[1].innerText])"))
        if totals.get("players") != "2" or totals.get("players on the local socket") != "2":
            fail(f"totals: {totals}")
        lines = page.eval("Array.from(document.querySelectorAll('svg polyline'), l => l.getAttribute('class'))")
        if sorted(lines or []) != ["cpu", "matches", "players"]:
            fail(f"the chart's lines: {lines}")
        if page.eval("document.scripts.length") != 0:
            fail("the page runs a script")
        loaded = page.eval("performance.getEntriesByType('resource').map(e => e.name)")
        if loaded:
            fail(f"the page loaded more: {loaded}")
        # It reloads on its own: a mark set on this document is gone once it has.
        page.eval("window.brikalMark = 1")
        end = time.time() + 25
        while time.time() < end and page.eval("window.brikalMark === 1"):
            time.sleep(0.5)
        if page.eval("window.brikalMark === 1"):
            fail("the page did not reload itself")
        # By then the server has sampled again: the lines have points to join.
        end = time.time() + 10
        while time.time() < end:
            counts = page.eval("Array.from(document.querySelectorAll('svg polyline'),"
                               " l => l.getAttribute('points').trim().split(' ').length)") or []
            if counts and min(counts) >= 2:
                break
            time.sleep(0.2)
        else:
            fail(f"the chart's lines have too few points: {counts}")
        page.screenshot(artifact)
        print("PASS")
    finally:
        for p in peers:
            p.close()
        if browser:
            browser.quit()
        srv.terminate()
        srv.wait(30)


main()
