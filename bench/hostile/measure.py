#!/usr/bin/env python3
"""Measures what one hostile player does to a brikal-server: a stuck log pipe, one address
holding connections, a listing of 400 games, a chat flood, a playfield sent before the start,
a garbage claim of 10^9 lines, the diagnostics pages and a hang-up. Prints one line per figure.

    bench/hostile/measure.py BUILD/brikal-server [scenario ...]

Run it for two builds in the same session to compare them."""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Peer:
    def __init__(self, address, source=None, timeout=5.0):
        if address.startswith("/"):
            self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        else:
            self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if source:
                self.s.bind((source, 0))
        self.s.settimeout(timeout)
        if address.startswith("/"):
            self.s.connect(address)
        else:
            host, port = address.rsplit(":", 1)
            self.s.connect((host, int(port)))
        self.buf = b""

    def send(self, cmd, data):
        self.s.sendall((json.dumps({"cmd": cmd, "Data": data}) + "\n").encode())

    def line(self, timeout=5.0):
        self.s.settimeout(timeout)
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def until(self, pred, timeout=5.0):
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise TimeoutError
            raw = self.line(left)
            msg = json.loads(raw)
            if msg.get("cmd") == 2:
                continue
            if pred(msg, raw):
                return msg, raw

    def close(self):
        self.s.close()


RUNNING = []  # every server started, stopped after each scenario whatever happened


class Server:
    def __init__(self, binary, args=(), stderr_file=None, nofile=None):
        self.dir = tempfile.mkdtemp(prefix="brikal-measure-")
        self.sock = os.path.join(self.dir, "s.sock")
        self.log = stderr_file or open(os.path.join(self.dir, "log"), "wb")

        def limits():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

        self.p = subprocess.Popen([binary, "-listen-socket", self.sock, *args], stderr=self.log, preexec_fn=limits)
        RUNNING.append(self)
        for _ in range(500):
            if os.path.exists(self.sock):
                break
            time.sleep(0.01)

    def fds(self):
        return len(os.listdir(f"/proc/{self.p.pid}/fd"))

    def rss_kb(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            for l in f:
                if l.startswith("VmRSS"):
                    return int(l.split()[1])
        return -1

    def logtext(self):
        with open(os.path.join(self.dir, "log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGKILL)
        self.p.wait()


def listing_latency(address, timeout=5.0, source=None):
    t = time.time()
    try:
        p = Peer(address, source=source, timeout=timeout)
        p.send(16, {})
        _, raw = p.until(lambda m, r: m.get("cmd") == 16, timeout)
        p.close()
        return time.time() - t, len(raw)
    except (OSError, EOFError, TimeoutError):
        return None, 0


def joined(address, name, game, listing=None, source=None):
    p = Peer(address, source=source)
    data = {"n": name, "g": game}
    if listing:
        data["l"] = listing
    p.send(7, data)
    p.until(lambda m, r: m.get("cmd") == 7)
    return p


def stuck_log(binary):
    r, w = os.pipe()  # nobody reads r: the pipe fills and stays full
    srv = Server(binary, stderr_file=w)
    try:
        a = joined(srv.sock, "Flood", 1)
        b = joined(srv.sock, "Other", 1)
        sent = 0
        try:
            for i in range(4000):  # every command is logged
                a.send(8, {"p": 7})
                sent += 1
        except (OSError, TimeoutError):
            pass
        time.sleep(1.0)
        lat, _ = listing_latency(srv.sock, timeout=5.0)
        print(f"stuck-log: the flooder got {sent} of 4000 commands through; listing with a full log pipe: "
              f"{'%.1f ms' % (lat * 1000) if lat is not None else 'no answer in 5 s'}")
    finally:
        srv.stop()
        os.close(r)
        os.close(w)


def per_address(binary):
    tcp = f"127.0.0.1:{free_port()}"
    srv = Server(binary, ["-listen-tcp", tcp], nofile=1024)
    time.sleep(0.3)
    held, refused = [], 0
    alive = threading.Event()

    def keep_alive():  # the hogs answer nothing, so they ping to stay within the read deadline
        while not alive.wait(5):
            for p in list(held):
                try:
                    p.send(2, {})
                except OSError:
                    pass

    pinger = threading.Thread(target=keep_alive)
    pinger.start()
    for i in range(1200):
        try:
            p = Peer(tcp, timeout=0.5)
            p.send(7, {"n": "Hog", "g": 0, "l": {"n": f"hog{i}"}})
            p.until(lambda m, r: m.get("cmd") == 7, timeout=0.5)
            held.append(p)
        except (OSError, EOFError, TimeoutError, ValueError):
            refused += 1
    lat, _ = listing_latency(tcp, timeout=3.0, source="127.0.0.2")
    log = srv.logtext()
    print(f"per-address: one address holds {len(held)} connections with a game each ({refused} refused); "
          f"server descriptors {srv.fds()}; newcomer from another address listed: "
          f"{'yes, %.1f ms' % (lat * 1000) if lat is not None else 'no'}; "
          f"'failed to accept' lines {log.count('failed to accept')}, 'refused connection from' lines "
          f"{log.count('refused connection from')}")
    alive.set()
    pinger.join()
    for p in held:
        p.close()
    srv.stop()


def big_listing(binary):
    srv = Server(binary)
    held = [joined(srv.sock, "Lister", 0, {"n": "<" * 24}) for _ in range(400)]
    lat, size = listing_latency(srv.sock)
    print(f"listing: 400 custom games named '<'*24: listing line {size} bytes "
          f"({'within' if size <= 65536 else 'over'} 64 KiB)")
    for p in held:
        p.close()
    srv.stop()


def listed(line):
    return json.loads(line)["Data"].get("g", [])


def hidden_lobby(binary):
    """400 games named '<'*24: what the listing still shows."""
    srv = Server(binary)
    held = [joined(srv.sock, "Lister", 0, {"n": "<" * 24}) for _ in range(400)]
    p = Peer(srv.sock)
    p.send(16, {})
    games = listed(p.line())
    eternal = sum(1 for g in games if g.get("ID") in (1, 2, 3))
    print(f"hidden-lobby: listing of {len(games)} games; eternal games in it: {eternal} of 3; "
          f"first three IDs {[g.get('ID') for g in games[:3]]}")
    for q in held:
        q.close()
    srv.stop()


def listing_flood(binary, seconds=3.0, askers=8):
    """askers connections each ask again as soon as an answer arrives (with 100 games listed):
    listings answered a second, bytes out, server CPU."""
    srv = Server(binary)
    held = [joined(srv.sock, "Lister", 0, {"n": f"game {i}"}) for i in range(100)]
    stop = threading.Event()
    counts = [[0, 0] for _ in range(askers)]

    def ask(i):
        p = Peer(srv.sock)
        p.s.settimeout(0.5)
        while not stop.is_set():
            try:
                p.send(16, {})
                line = p.line(0.5)
                counts[i][0] += 1
                counts[i][1] += len(line) + 1
            except (TimeoutError, socket.timeout):
                continue  # unanswered: ask again
            except (OSError, EOFError):
                return

    def cpu():
        with open(f"/proc/{srv.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    c0 = cpu()
    threads = [threading.Thread(target=ask, args=(i,)) for i in range(askers)]
    t = time.time()
    for th in threads:
        th.start()
    time.sleep(seconds)
    stop.set()
    for th in threads:
        th.join()
    spent = time.time() - t
    used = cpu() - c0
    lat, _ = listing_latency(srv.sock)
    n = sum(c[0] for c in counts)
    out = sum(c[1] for c in counts)
    print(f"listing-flood: {askers} askers, {n / spent:.0f} listings/s answered, {out / spent / 1e6:.1f} MB/s out, "
          f"server CPU {100 * used / spent:.0f}% of a core; a newcomer's listing "
          f"{'%.1f ms' % (lat * 1000) if lat is not None else 'unanswered'}")
    for q in held:
        q.close()
    srv.stop()


def non_readers(binary, conns=1000, asks=40):
    """conns connections each ask for asks listings of about 64 KiB (400 games named '<'*24)
    and read nothing: resident memory during, and after they have gone."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    srv = Server(binary, nofile=8192)
    held = [joined(srv.sock, "Lister", 0, {"n": "<" * 24}) for _ in range(400)]
    base = srv.rss_kb()
    hogs = []
    request = b'{"cmd":16,"Data":{}}\n' * asks
    for _ in range(conns):
        for _ in range(500):
            try:
                p = Peer(srv.sock)
                break
            except BlockingIOError:  # the backlog is full: the server is taking them in
                time.sleep(0.01)
        p.s.setblocking(False)
        try:
            p.s.send(request)
        except OSError:
            pass
        hogs.append(p)
    peak = 0
    for _ in range(30):
        time.sleep(0.1)
        peak = max(peak, srv.rss_kb())
    lat, _ = listing_latency(srv.sock)
    for p in hogs:
        p.close()
    time.sleep(12)
    after = srv.rss_kb()
    print(f"non-readers: {conns} connections x {asks} listings unread: rss {base // 1024} -> {peak // 1024} MiB, "
          f"{after // 1024} MiB 12 s after they went; a newcomer's listing meanwhile "
          f"{'%.1f ms' % (lat * 1000) if lat is not None else 'unanswered'}")
    for p in held:
        p.close()
    srv.stop()


def forged(binary, seconds=3.0):
    """A player sends playfields of 64-bit block values and a piece of 240 cells, ten a second:
    the bytes another player of its game receives."""
    srv = Server(binary)
    a = joined(srv.sock, "Forger", 1)
    b = joined(srv.sock, "Reader", 1)
    stop = threading.Event()
    counts = {}
    readers = [threading.Thread(target=drain, args=(b, stop, counts)), threading.Thread(target=drain, args=(a, stop))]
    for r in readers:
        r.start()
    time.sleep(2.5)  # the match starts
    piece = [{"X": x, "Y": y} for y in range(24) for x in range(10)]
    line = (json.dumps({"cmd": 12, "Data": {"m": {"0": {"M": [1 << 40] * 240, "P": {"pp": {"X": 0, "Y": 0}, "pm": piece,
                                                                                     "pg": 6, "ps": 13}}}}},
                       separators=(",", ":")) + "\n").encode()
    start = counts.get("bytes", 0)
    t = time.time()
    while time.time() - t < seconds:
        a.s.sendall(line)
        time.sleep(0.1)
    got = counts.get("bytes", 0) - start
    stop.set()
    for r in readers:
        r.join()
    print(f"forged: the reader received {got / seconds / 1000:.1f} kB/s while the forger sent {len(line)} B ten a second")
    srv.stop()


def join_churn(binary, players=50, seconds=8.5):
    """players play in game 1 (a playfield each every 200 ms); a churner joins and leaves as
    fast as it can over a local socket: what one player receives a second, quiet and during,
    and per pass (what a pass interval brings, so that a window with one pass more or less
    does not count)."""
    srv = Server(binary)
    peers = [joined(srv.sock, f"P{i}", 1) for i in range(players)]
    stop = threading.Event()
    counts = {}
    passes = lambda l: l.startswith(b'{"cmd":12,')
    readers = [threading.Thread(target=drain, args=(peers[0], stop, counts, "passes", passes))] + \
              [threading.Thread(target=drain, args=(p, stop)) for p in peers[1:]]
    for r in readers:
        r.start()
    field = (json.dumps({"cmd": 12, "Data": {"m": {"0": {"M": [0] * 230 + [9] * 9 + [0]}}}},
                        separators=(",", ":")) + "\n").encode()

    def play():
        while not stop.is_set():
            for p in peers:
                try:
                    p.s.sendall(field)
                except OSError:
                    pass
            time.sleep(0.2)

    player = threading.Thread(target=play)
    player.start()
    time.sleep(3.0)  # the match starts
    q0, qp = counts.get("bytes", 0), counts.get("passes", 0)
    time.sleep(seconds)
    quiet = (counts.get("bytes", 0) - q0) / seconds
    quiet_pass = (counts.get("bytes", 0) - q0) / max(1, counts.get("passes", 0) - qp)
    churned = 0
    c0, cp = counts.get("bytes", 0), counts.get("passes", 0)
    t = time.time()
    while time.time() - t < seconds:
        try:
            c = Peer(srv.sock)
            c.send(7, {"n": "Churn", "g": 1})
            c.until(lambda m, r: m.get("cmd") in (7, 5))
            c.send(1, {})
            c.close()
            churned += 1
        except (OSError, EOFError, TimeoutError):
            pass
    during = (counts.get("bytes", 0) - c0) / (time.time() - t)
    during_pass = (counts.get("bytes", 0) - c0) / max(1, counts.get("passes", 0) - cp)
    stop.set()
    player.join()
    for r in readers:
        r.join()
    print(f"join-churn: {players} players; one receives {quiet / 1000:.0f} kB/s quiet, {during / 1000:.0f} kB/s while "
          f"{churned / seconds:.0f} join-leave cycles a second ({100 * (during - quiet) / max(quiet, 1):+.0f}%); "
          f"a pass's worth: {quiet_pass / 1000:.1f} kB quiet, {during_pass / 1000:.1f} kB during "
          f"({100 * (during_pass - quiet_pass) / max(quiet_pass, 1):+.1f}%)")
    srv.stop()


def chat_flood(binary, lines=20000):
    srv = Server(binary)
    a = joined(srv.sock, "Flood", 1)
    b = joined(srv.sock, "Other", 1)
    counts = {"relayed": 0, "notices": 0}

    def read(peer, key, pred):
        while True:
            try:
                raw = peer.line(2.0)
            except (TimeoutError, EOFError, OSError):
                return
            if pred(json.loads(raw)):
                counts[key] += 1

    readers = [threading.Thread(target=read, args=(b, "relayed", lambda m: m.get("cmd") == 5 and m["Data"].get("p") == 1)),
               threading.Thread(target=read, args=(a, "notices", lambda m: m.get("cmd") == 5 and
                                                    m["Data"].get("p", 0) <= 0 and "fast" in m["Data"].get("m", "")))]
    for r in readers:
        r.start()
    t = time.time()
    a.s.settimeout(120)
    for i in range(lines):
        a.send(5, {"m": f"line {i}"})
    spent = time.time() - t
    for r in readers:
        r.join()
    time.sleep(0.5)
    log = srv.logtext()
    print(f"chat: {lines} lines sent in {spent:.1f} s; relayed to the other player {counts['relayed']}; "
          f"notices to the sender {counts['notices']}; server log lines about them: "
          f"{log.count('<Flood>')} chat + {log.count('-> Message')} command")
    srv.stop()


def drain(peer, stop, counts=None, key=None, pred=None):
    """Reads peer until stop is set, counting the lines for which pred holds."""
    peer.s.settimeout(0.2)
    while not stop.is_set():
        try:
            chunk = peer.s.recv(1 << 20)
        except (TimeoutError, socket.timeout):
            continue
        except OSError:
            return
        if not chunk:
            return
        if counts is not None:
            counts["bytes"] = counts.get("bytes", 0) + len(chunk)
            if pred:
                counts[key] = counts.get(key, 0) + sum(1 for l in chunk.split(b"\n") if pred(l))


def log_flood(binary, seconds=3.0):
    """One seated player sends unknown commands of 4 KiB, Stats, renames and empty garbage
    claims as fast as it can: the server log's bytes a second."""
    srv = Server(binary)
    a = joined(srv.sock, "Noisy", 1)
    b = joined(srv.sock, "Quiet", 1)
    stop = threading.Event()
    counts = {}
    readers = [threading.Thread(target=drain, args=(a, stop, counts, "stats", lambda l: l.startswith(b'{"cmd":15'))),
               threading.Thread(target=drain, args=(b, stop))]
    for r in readers:
        r.start()
    time.sleep(0.3)
    before = len(srv.logtext())
    unknown = (json.dumps({"cmd": 99, "Data": {"x": "<" * 4096}}) + "\n").encode()
    burst = b"".join([unknown, b'{"cmd":15,"Data":{}}\n', b'{"cmd":4,"Data":{"n":"NameA"}}\n',
                      b'{"cmd":4,"Data":{"n":"NameB"}}\n', b'{"cmd":13,"Data":{"l":0}}\n'] * 20)
    t = time.time()
    sent = 0
    a.s.settimeout(5)
    while time.time() - t < seconds:
        try:
            a.s.sendall(burst)
        except OSError:
            break
        sent += 100
    spent = time.time() - t
    time.sleep(0.5)
    stop.set()
    for r in readers:
        r.join()
    logged = len(srv.logtext()) - before
    print(f"log-flood: {sent} commands in {spent:.1f} s; server log {logged} bytes ({logged / spent:.0f} B/s); "
          f"Stats replies {counts.get('stats', 0)}")
    srv.stop()


FULL = [9] * 240


def early_playfield(binary):
    srv = Server(binary)
    a = joined(srv.sock, "Early", 1)
    a.send(12, {"m": {"0": {"M": FULL}}})
    time.sleep(0.2)
    b = joined(srv.sock, "Other", 1)
    got = "nothing"
    try:
        msg, raw = a.until(lambda m, r: m.get("cmd") == 1, timeout=5.0)
        got = "Disconnect: " + msg["Data"].get("m", "")
        try:
            while True:
                a.line(3.0)
        except EOFError:
            got += ", then closed"
        except TimeoutError:
            got += ", left open"
    except TimeoutError:
        got = "no notice in 5 s, connection open"
    except EOFError:
        got = "closed without notice"
    print(f"early playfield: the removed player got: {got}")
    srv.stop()


def garbage(binary):
    srv = Server(binary)
    a = joined(srv.sock, "A", 1)
    b = joined(srv.sock, "B", 1)
    b.until(lambda m, r: m.get("cmd") == 10, timeout=10)
    a.send(13, {"l": 10**9})
    msg, _ = b.until(lambda m, r: m.get("cmd") == 14, timeout=10)
    print(f"garbage: a claim of 10^9 lines reached the opponent as {msg['Data'].get('l')} lines")
    srv.stop()


def http(port, raw, timeout=5.0, read=True):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    t = time.time()
    try:
        s.sendall(raw)
        out = b""
        while read:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
        return out, time.time() - t
    except (OSError, TimeoutError):
        return b"", None
    finally:
        s.close()


def diagnostics(binary):
    port = free_port()
    srv = Server(binary, ["-debug-address", f":{port}"])
    time.sleep(0.3)
    bound = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout.split()
    rss0 = srv.rss_kb()
    body = b"x" * (64 << 20)
    out, _ = http(port, b"GET /debug/vars HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body, timeout=20)
    rss1 = srv.rss_kb()
    slow = []
    for _ in range(4):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /debug/vars HTTP/1.1\r\nHost: x\r\n")
        slow.append(s)

    def drip():
        for _ in range(8):
            for s in slow:
                try:
                    s.sendall(b"X-a: b\r\n")
                except OSError:
                    pass
            time.sleep(1)

    th = threading.Thread(target=drip)
    th.start()
    time.sleep(0.5)
    out2, lat = http(port, b"GET /debug/vars HTTP/1.0\r\n\r\n", timeout=10)
    th.join()
    for s in slow:
        s.close()
    res = {}

    def prof(key, q):
        res[key] = http(port, b"GET /debug/pprof/profile?%s HTTP/1.0\r\n\r\n" % q, timeout=90)

    t1 = threading.Thread(target=prof, args=("a", b"seconds=2"))
    t1.start()
    time.sleep(0.3)
    second, _ = http(port, b"GET /debug/pprof/profile?seconds=1 HTTP/1.0\r\n\r\n", timeout=10)
    t1.join()
    t = time.time()
    long_out, _ = http(port, b"GET /debug/pprof/profile?seconds=100000 HTTP/1.0\r\n\r\n", timeout=2)
    print(f"diagnostics: ':PORT' listens on {bound[3] if len(bound) > 3 else bound}; 64 MiB body: "
          f"{out.split(b' ')[1].decode() if out else 'refused, closed at once'}, server RSS {rss0} -> {rss1} kB; with 4 slow "
          f"senders a GET took {'%.0f ms' % (lat * 1000) if lat and out2 else 'no answer in 10 s'}; second profile: "
          f"{second.split(b' ')[1].decode() if second else '-'}; seconds=100000 "
          f"{'answered at once: ' + long_out.split(chr(10).encode())[0].decode().strip() if long_out else 'still running after 2 s'}")
    srv.stop()


def restart_on(binary, sock):
    """Starts a second server on the socket path; what became of it."""
    again = subprocess.Popen([binary, "-listen-socket", sock], stderr=subprocess.PIPE)
    time.sleep(0.5)
    if again.poll() is not None:
        return again.stderr.read().decode().strip()
    again.send_signal(signal.SIGTERM)
    again.wait()
    return "serves"


def hangup(binary):
    for sig in (signal.SIGHUP, signal.SIGQUIT):
        srv = Server(binary)
        srv.p.send_signal(sig)
        srv.p.wait()
        left = os.path.exists(srv.sock)
        print(f"hang-up {signal.Signals(sig).name}: exit {srv.p.returncode}, socket file left: {left}, restart: "
              f"{restart_on(binary, srv.sock)}")
    srv = Server(binary)
    srv.p.send_signal(signal.SIGKILL)
    srv.p.wait()
    print(f"after SIGKILL: restart on the same path: {restart_on(binary, srv.sock)}")


SCENARIOS = {"stuck-log": stuck_log, "per-address": per_address, "listing": big_listing, "chat": chat_flood,
             "early": early_playfield, "log-flood": log_flood, "hidden-lobby": hidden_lobby,
             "listing-flood": listing_flood, "non-readers": non_readers, "forged": forged, "join-churn": join_churn, "garbage": garbage, "diag": diagnostics, "hangup": hangup}

if __name__ == "__main__":
    binary = sys.argv[1]
    for name in sys.argv[2:] or SCENARIOS:
        try:
            SCENARIOS[name](binary)
        except Exception as e:  # a scenario that breaks is a figure too
            print(f"{name}: failed: {type(e).__name__}: {e}")
        finally:
            while RUNNING:
                RUNNING.pop().stop()
        sys.stdout.flush()
