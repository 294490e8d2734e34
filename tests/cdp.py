"""A small client of Chromium's DevTools protocol for the browser tests: starts headless
Chromium (the system's own) with a fresh profile, opens pages, evaluates script in them and
takes screenshots. Nothing is downloaded; no other host is contacted."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import websocket


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class _Endpoint:
    """A DevTools socket (the browser's or a page's): one call at a time, answered by id."""

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})


class Page(_Endpoint):
    def __init__(self, browser, target_id, ws_url):
        self.browser = browser
        self.target_id = target_id
        self.ws = websocket.create_connection(ws_url, timeout=30, suppress_origin=True)
        self.next_id = 0

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def screen(self):
        return self.eval("typeof window.brikalScreen === 'function' ? window.brikalScreen() : []") or []

    def wait_for(self, text, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            rows = self.screen()
            if any(text in r for r in rows):
                return rows
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not on the screen:\n" + "\n".join(self.screen()))

    def key(self, key, code, text="", vk=0):
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk}
            if text and kind == "keyDown":
                params["text"] = text
            self.call("Input.dispatchKeyEvent", **params)

    def resize(self, width, height):
        window = self.call("Browser.getWindowForTarget", targetId=self.target_id)["windowId"]
        self.call("Browser.setWindowBounds", windowId=window, bounds={"width": width, "height": height})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.browser.close_target(self.target_id)
        self.ws.close()


class Browser(_Endpoint):
    def __init__(self, width=1200, height=800):
        exe = find_chromium()
        if exe is None:
            raise RuntimeError("no chromium")
        self.profile = tempfile.mkdtemp(prefix="brikal-chromium-")
        args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--mute-audio",
                f"--window-size={width},{height}", f"--user-data-dir={self.profile}",
                "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses its sandbox to root
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        end = time.time() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > end or self.proc.poll() is not None:
                self.quit()
                raise RuntimeError("chromium did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            port, path = f.read().split("\n")[:2]
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", timeout=30, suppress_origin=True)
        self.port = int(port)
        self.next_id = 0

    def open(self, url):
        target = self.call("Target.createTarget", url="about:blank", newWindow=True)["targetId"]
        page = Page(self, target, f"ws://127.0.0.1:{self.port}/devtools/page/{target}")
        page.call("Page.enable")
        page.call("Page.navigate", url=url)
        return page

    def close_target(self, target_id):
        self.call("Target.closeTarget", targetId=target_id)

    def quit(self):
        try:
            self.proc.terminate()
            self.proc.wait(10)
        except Exception:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)
