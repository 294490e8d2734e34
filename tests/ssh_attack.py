"""Hostile SSH clients (paramiko) against the real server, with its memory, log and the
admission of a real player measured while they run:
  flood  a client that ignores the window it was granted and sends keys as fast as it can;
  idle   16 addresses x 4 connections that send nothing, reconnecting when cut;
  slow   a client that grants a 4 GiB window and reads its socket at 2 KB/s, and one that
         reads nothing at all.
Each prints its figures; run one by name: ssh_attack.py SERVER CLIENT flood|idle|slow."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paramiko


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


class Server:
    def __init__(self, server, client):
        self.dir = tempfile.mkdtemp(prefix="brikal-ssh-attack-")
        self.log_path = os.path.join(self.dir, "server.log")
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([server, "-listen-ssh", "127.0.0.1:0", "-brikal", client],
                                     stdout=self.log_file, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, TMPDIR=self.dir))
        end = time.time() + 30
        while time.time() < end:
            m = re.search(r"SSH service on .* \(port (\d+)\)", self.log())
            if m:
                self.port = int(m.group(1))
                return
            time.sleep(0.05)
        fail("no SSH service:\n" + self.log())

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def rss(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) * 1024

    def sanitized(self):
        """True when the server runs under a sanitizer, whose allocator keeps freed memory."""
        with open(f"/proc/{self.proc.pid}/maps") as f:
            return any(lib in f.read() for lib in ("libasan", "libtsan"))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def connect(port, source="127.0.0.1", mss=None):
    s = socket.socket()
    if mss:  # segments as on a real network: loopback's 64 KiB ones hold a slow reader's window shut
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


class Throttled:
    """A socket for paramiko whose reading can be slowed to a rate, or stopped (rate 0), so
    the server's output backs up in its own socket as it would for a slow reader."""

    def __init__(self, sock):
        self.sock, self.rate, self.timeout = sock, None, None

    def settimeout(self, t):
        self.timeout = t
        self.sock.settimeout(t)

    def recv(self, n):
        if self.rate is None:
            return self.sock.recv(n)
        if self.rate == 0:
            time.sleep(self.timeout or 0.1)
            raise socket.timeout()
        chunk = max(1, self.rate // 10)
        time.sleep(chunk / self.rate)
        return self.sock.recv(min(n, chunk))

    def send(self, data):
        return self.sock.send(data)

    def close(self):
        self.sock.close()

    @property
    def _closed(self):  # paramiko looks at it when stopping
        return self.sock._closed


def player(port, name, sock=None, timeout=10, window=None):
    """A session with a terminal and the game in it; returns (transport, channel)."""
    t = paramiko.Transport(sock or connect(port))
    t.start_client(timeout=timeout)
    t.auth_none(name)
    ch = t.open_session(window_size=window) if window else t.open_session()
    ch.get_pty(term="xterm", width=100, height=30)
    ch.invoke_shell()
    return t, ch


def drawn(ch, seconds):
    end, got = time.time() + seconds, b""
    ch.settimeout(0.2)
    while time.time() < end and not got:
        try:
            got += ch.recv(65536)
        except socket.timeout:
            pass
    return got


def flood(srv):
    t, ch = player(srv.port, "flooder")
    if not drawn(ch, 10):
        fail("the flooder's game drew nothing")
    before = srv.rss()
    ch.out_window_size = 1 << 40  # ignore the window the server granted
    sent = [0]

    def send():
        chunk = b"x" * 32768
        try:
            while sent[0] < 256 << 20:
                ch.sendall(chunk)
                sent[0] += len(chunk)
        except Exception:
            pass

    threading.Thread(target=send, daemon=True).start()
    time.sleep(8)
    grew = srv.rss() - before
    print(f"flood: the server took {sent[0] >> 20} MiB of keys in 8 s; its RSS grew {grew / 2**20:.1f} MiB")
    t2, ch2 = player(srv.port, "bystander")
    if not drawn(ch2, 5):
        fail("a player could not get in during the flood")
    t2.close()
    t.close()
    if grew > 32 << 20:
        fail(f"RSS grew {grew >> 20} MiB under the flood")


def idle(srv):
    stop = threading.Event()
    socks, lock = [], threading.Lock()

    def hold(source):
        while not stop.is_set():
            try:
                s = connect(srv.port, source)
            except OSError:
                time.sleep(0.05)
                continue
            with lock:
                socks.append(s)
            s.settimeout(0.5)
            while not stop.is_set():
                try:
                    if s.recv(4096) == b"":
                        break  # cut: come back at once
                except socket.timeout:
                    continue
                except OSError:
                    break
            s.close()

    for a in range(1, 17):
        for _ in range(4):
            threading.Thread(target=hold, args=(f"127.0.3.{a}",), daemon=True).start()
    time.sleep(2)
    log_before = len(srv.log())
    waits = []
    for i in range(5):
        start = time.time()
        try:
            t, ch = player(srv.port, f"real{i}", timeout=5)
            ok = bool(drawn(ch, 5))
            t.close()
        except Exception:
            ok = False
        waits.append(time.time() - start if ok else None)
        time.sleep(1)
    stop.set()
    logged = len(srv.log()) - log_before
    print(f"idle: 64 idle connections from 16 addresses; a real player got in {sum(w is not None for w in waits)}"
          f" of 5 tries, in {', '.join(f'{w:.2f} s' if w else 'never' for w in waits)}; {logged} log bytes")
    if any(w is None or w > 2 for w in waits):
        fail("a real player was kept out")


def send_queue(port):
    """The largest count of bytes the server's sockets on port hold unsent (by ss)."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return max((int(line.split()[1]) for line in out.splitlines() if line.strip()), default=0)


def slow(srv):
    socks = {name: Throttled(connect(srv.port, mss=1400)) for name in ("slow", "stuck")}
    chans = {}
    for name, sock in socks.items():
        t, ch = player(srv.port, name, sock=sock, window=(1 << 32) - 1)
        if not drawn(ch, 10):
            fail(f"the {name} reader's game drew nothing")
        chans[name] = (t, ch)
    took = [0]

    def read_all(ch):  # the slow one takes all it is given: only its socket is slow
        ch.settimeout(0.5)
        while True:
            try:
                got = ch.recv(65536)
            except socket.timeout:
                continue
            except Exception:
                return
            if not got:
                return
            took[0] += len(got)

    stop = threading.Event()

    def redraw():  # each new size redraws the whole screen: about 46 KB/s of output each
        i = 0
        while not stop.is_set():
            i += 1
            for _, ch in chans.values():
                try:
                    ch.resize_pty(width=100 + i % 2 * 20, height=30 + i % 2 * 10)
                except Exception:
                    pass
            time.sleep(0.1)

    threading.Thread(target=read_all, args=(chans["slow"][1],), daemon=True).start()
    threading.Thread(target=redraw, daemon=True).start()
    before = srv.rss()
    socks["slow"].rate, socks["stuck"].rate = 2000, 0
    start, closed_after, peak, queued = time.time(), None, before, 0
    while time.time() - start < 75 and closed_after is None:
        peak = max(peak, srv.rss())
        queued = max(queued, send_queue(srv.port))
        if re.search(r"SSH session of stuck .* closed: took no output for 30s", srv.log()):
            closed_after = time.time() - start
        time.sleep(0.5)
    stop.set()
    grew = peak - before
    print(f"slow: the server's RSS grew {grew / 2**20:.1f} MiB at most and its sockets held {queued >> 10} KiB"
          f" unsent at most, with a 2 KB/s reader (took {took[0] >> 10} KiB) and one reading nothing; the stuck one"
          " was closed "
          + (f"{closed_after:.0f} s after it stopped reading" if closed_after else "never"))
    for t, _ in chans.values():
        t.close()
    # Its output fills what the server holds for it (its own bound and the socket's) within
    # seconds at this rate; then the 30 s write deadline runs.
    if closed_after is None or closed_after > 60:
        fail("a session that took nothing was not closed within 60 s")
    if re.search(r"SSH session of slow .* closed: took no output", srv.log()):
        fail("the slow reader, which takes output, was closed")
    if queued > 1 << 20:
        fail(f"a slow reader's socket held {queued >> 10} KiB unsent")
    # Under a sanitizer the RSS counts every byte freed since (its quarantine): not judged.
    if grew > 8 << 20 and not srv.sanitized():
        fail(f"RSS grew {grew >> 20} MiB for two slow readers")


def main():
    server, client, which = sys.argv[1:4]
    srv = Server(server, client)
    try:
        {"flood": flood, "idle": idle, "slow": slow}[which](srv)
    finally:
        srv.stop()
    print(f"ssh_attack {which}: passed")


if __name__ == "__main__":
    main()
