"""Play in a real browser: headless Chromium opens the server's page, the title screen shows,
the tab's title names the client's screen, Practice starts and a key moves the piece, the
game is centred in the window, a window resize re-lays out the client, closing the
tab ends the session and its client is gone by PID. A screenshot of the running game is kept
in the build folder (web_play.png)."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import web_lib  # noqa: E402


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def piece_left(page):
    """The leftmost column of coloured cells in the playfield's top rows, or -1."""
    rows = page.screen()
    colours = page.eval("window.brikalScreen(true)")
    top = next((i for i, r in enumerate(rows) if "┌" in r), None)
    if top is None:
        return -1
    left, right = rows[top].index("┌"), rows[top].index("┐")
    # The playfield's empty cells are black (palette 0 or 16, or #000000); a piece is not.
    cols = [x for r in colours[top + 1:top + 9] for x in range(left + 1, right) if r[x] not in (-1, 0, 16)]
    return min(cols) - left if cols else -1


def off_centre(page):
    """How far (in cells, across and down) the middle of what the client drew lies from the
    middle of the window."""
    rows, colours = page.screen(), page.eval("window.brikalScreen(true)")
    used = [(x, y) for y, (r, c) in enumerate(zip(rows, colours)) for x in range(len(c))
            if (x < len(r) and r[x] != " ") or c[x] != -1]
    left, top, width, height, win_w, win_h = page.eval(
        "(() => { const r = document.querySelector('.xterm-screen').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]; })()")
    cw, ch = width / len(colours[0]), height / len(rows)
    xs, ys = [x for x, _ in used], [y for _, y in used]
    mid_x = left + (min(xs) + max(xs) + 1) / 2 * cw
    mid_y = top + (min(ys) + max(ys) + 1) / 2 * ch
    return abs(mid_x - win_w / 2) / cw, abs(mid_y - win_h / 2) / ch


def wait_title(page, want, timeout=10):
    """The tab's title, set by the client's screen through the terminal's title sequence."""
    end = time.time() + timeout
    title = None
    while time.time() < end:
        title = page.eval("document.title")
        if title == want:
            return
        time.sleep(0.05)
    fail(f"tab title {title!r}, want {want!r}")


def main():
    server_bin, client_bin, artifact = sys.argv[1:4]
    srv = web_lib.Server(server_bin, client_bin)
    browser = cdp.Browser(1200, 800)
    try:
        opened = time.time()
        page = browser.open(srv.url + "/?nick=ada")
        page.wait_for("Play by yourself")
        print(f"title screen {time.time() - opened:.2f} s after opening the page")
        srv.wait_log(r"web session of ada from 127\.0\.0\.1:\d+ started")
        [child] = srv.wait_children(1)
        wait_title(page, "brikal \u2014 title")
        wide = page.eval("[document.body.scrollWidth <= innerWidth, document.body.scrollHeight <= innerHeight]")
        if wide != [True, True]:
            fail(f"scroll bars: {wide}")

        page.key("ArrowDown", "ArrowDown", vk=40)
        page.key("Enter", "Enter", "\r", 13)
        page.wait_for("Practice alone")
        page.key("Enter", "Enter", "\r", 13)
        page.wait_for("Combo")
        wait_title(page, "brikal \u2014 game")
        end = time.time() + 20
        before = -1
        while before < 0 and time.time() < end:
            before = piece_left(page)
            time.sleep(0.05)
        if before < 0:
            fail("no piece in the top rows:\n" + "\n".join(page.screen()))
        for _ in range(2):
            page.key("h", "KeyH", "h", 72)
        end = time.time() + 10
        after = before
        while time.time() < end and not (0 <= after <= before - 4):
            after = piece_left(page)
            time.sleep(0.05)
        if not 0 <= after <= before - 4:
            fail(f"the piece did not move left: column {before} -> {after}")
        end = time.time() + 5
        while max(off_centre(page)) > 2 and time.time() < end:
            time.sleep(0.1)
        if max(off_centre(page)) > 2:
            fail(f"the game is not centred in the window: {off_centre(page)} cells off")
        page.screenshot(artifact)

        cols = page.eval("window.brikalScreen().length")
        width = max(len(r) for r in page.screen())
        page.resize(700, 500)
        end = time.time() + 20
        while time.time() < end:
            rows = page.screen()
            if len(rows) < cols and any("┌" in r for r in rows) and any("Combo" in r for r in rows):
                break
            time.sleep(0.1)
        else:
            fail(f"no re-layout in a smaller window: {cols} rows wide {width}:\n" + "\n".join(page.screen()))

        page.close()
        if not web_lib.gone(child):
            fail(f"client {child} still there after the tab closed")
        srv.wait_log(r"web session of ada from .* ended after \d+s: the WebSocket closed")
    finally:
        browser.quit()
        srv.stop()
    print("web_play: passed")


if __name__ == "__main__":
    main()
