"""Two browser players and one SSH player in one game: each joins the first game of the
list through the menus, and each sees the other two by name."""
import os
import re
import socket
import sys
import time

import paramiko

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import web_lib  # noqa: E402

NAMES = ("webada", "webbob", "sshcyd")
ESCAPES = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07]*\x07|[()][0-9A-B]|[=>78])")


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


class SSHPlayer:
    """The real client over SSH (paramiko): what it drew, escapes taken out."""

    def __init__(self, port, name):
        self.t = paramiko.Transport(socket.create_connection(("127.0.0.1", port)))
        self.t.start_client(timeout=10)
        self.t.auth_none(name)
        self.ch = self.t.open_session()
        self.ch.get_pty(term="xterm", width=120, height=40)
        self.ch.invoke_shell()
        self.ch.settimeout(0.1)
        self.out = b""

    def text(self):
        try:
            while True:
                got = self.ch.recv(65536)
                if not got:
                    break
                self.out += got
        except socket.timeout:
            pass
        return ESCAPES.sub(b"", self.out).decode("utf-8", "replace")

    def wait_for(self, *words, timeout=30):
        mark = len(self.out)
        end = time.time() + timeout
        while time.time() < end:
            self.text()
            drawn = ESCAPES.sub(b"", self.out[mark:]).decode("utf-8", "replace")
            if all(w in drawn for w in words):
                return
            time.sleep(0.1)
        fail(f"the SSH player never drew {words}")

    def keys(self, data):
        self.ch.sendall(data)


def main():
    server_bin, client_bin = sys.argv[1:3]
    srv = web_lib.Server(server_bin, client_bin, "-listen-ssh", "127.0.0.1:0")
    ssh_port = int(re.search(r"SSH service on .* \(port (\d+)\)",
                             srv.wait_log(r"SSH service on .* \(port \d+\)")).group(1))
    browser = cdp.Browser(1200, 800)
    try:
        pages = []
        for name in NAMES[:2]:
            page = browser.open(f"{srv.url}/?nick={name}")
            page.wait_for("Play with others online")
            page.key("Enter", "Enter", "\r", 13)  # Play: the list of games
            page.wait_for("Found ")
            page.key("Enter", "Enter", "\r", 13)  # the first game
            pages.append(page)
        ssh = SSHPlayer(ssh_port, NAMES[2])
        ssh.wait_for("Play with others online")
        ssh.keys(b"\r")
        ssh.wait_for("Found ")
        ssh.keys(b"\r")
        ssh.wait_for(NAMES[0], NAMES[1])
        for name, page in zip(NAMES, pages):
            others = [n for n in NAMES if n != name]
            end = time.time() + 30
            while time.time() < end and not all(any(o in r for r in page.screen()) for o in others):
                time.sleep(0.1)
            if not all(any(o in r for r in page.screen()) for o in others):
                fail(f"{name} does not see {others}:\n" + "\n".join(page.screen()))
        print("web_mixed: two browser players and one SSH player see each other by name")
        ssh.t.close()
    finally:
        browser.quit()
        srv.stop()
    print("web_mixed: passed")


if __name__ == "__main__":
    main()
