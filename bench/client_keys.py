#!/usr/bin/env python3
"""Key latency of the real client, measured from a pseudo terminal this script owns: the
time from writing a sideways-move key to the first byte the program writes back, and the
bytes it writes for that key, at 80x24 and 200x60. A baseline program runs in the same run
under the same terminal (by default robotfindskitten from Debian's archive: apt-get install
robotfindskitten), moved sideways with the same keys.

  bench/client_keys.py build/brikal [--keys 300] [--baseline /usr/games/robotfindskitten]
"""
import argparse
import os
import pty
import select
import signal
import statistics
import struct
import sys
import termios
import fcntl
import time

QUIET = 0.02  # the output for one key has ended when the terminal stays quiet this long


def spawn(argv, width, height, term):
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
        env = dict(os.environ, TERM=term)
        env.pop("COLORTERM", None)
        os.execvpe(argv[0], argv, env)
    return pid, fd


def drain(fd, quiet, limit=None):
    """Reads until the program has been quiet for `quiet` seconds (or `limit` seconds have
    passed: an animation is never quiet); gives the byte count."""
    n = 0
    end = time.monotonic() + (limit if limit is not None else 10 * quiet)
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            return n
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return n
        if not chunk:
            return n
        n += len(chunk)
    return n


def measure(argv, width, height, setup, moves, count, term, cycle=None):
    """cycle: a key sent (and not measured) after every 20 moves, so the moves are spread
    over many pieces rather than the first one."""
    pid, fd = spawn(argv, width, height, term)
    try:
        drain(fd, 0.5, 2.0)
        for key, settle in setup:
            os.write(fd, key)
            drain(fd, settle, 2 * settle)
        latencies, sizes = [], []
        for i in range(count):
            if cycle and i % 20 == 19:
                os.write(fd, cycle)
                drain(fd, QUIET, 0.5)
            key = moves[i % len(moves)]
            t0 = time.perf_counter()
            os.write(fd, key)
            r, _, _ = select.select([fd], [], [], 1.0)
            if not r:
                continue  # nothing moved (a wall): not a sample
            t1 = time.perf_counter()
            first = len(os.read(fd, 65536))
            latencies.append((t1 - t0) * 1000)
            sizes.append(first + drain(fd, QUIET))
        return latencies, sizes
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)


def report(name, width, height, latencies, sizes):
    if not latencies:
        print(f"{name:<18} {width}x{height}: no samples")
        return
    lat = sorted(latencies)
    p90 = lat[int(0.9 * (len(lat) - 1))]
    print(f"{name:<18} {width}x{height}: key -> first byte median {statistics.median(lat):.3f} ms"
          f" (p90 {p90:.3f}), bytes per key median {statistics.median(sizes):.0f}"
          f" (mean {statistics.mean(sizes):.0f}), {len(lat)} keys")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("brikal", nargs="+", help="client programs to compare (name=path or path)")
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--baseline", default="/usr/games/robotfindskitten")
    ap.add_argument("--term", default="xterm-256color")
    args = ap.parse_args()
    sizes = [(80, 24), (200, 60)]
    for program in args.brikal:
        name, _, path = program.rpartition("=")
        name = name or os.path.basename(path)
        for w, h in sizes:
            # Practice: the second entry of the title menu; then the piece moves left and right.
            # Hard drops (k) now and then: the moves are spread over the piece shapes.
            lat, size = measure([path, "-nick", "bench"], w, h, [(b"\x1b[B", 0.3), (b"\r", 1.5)],
                                [b"h", b"l"], args.keys, args.term, cycle=b"k")
            report(name, w, h, lat, size)
    if os.path.exists(args.baseline):
        for w, h in sizes:
            # Past the introduction; then the robot steps left and right.
            lat, size = measure([args.baseline], w, h, [(b" ", 0.5)], [b"h", b"l"], args.keys, args.term)
            report(os.path.basename(args.baseline), w, h, lat, size)
    else:
        print(f"no baseline: {args.baseline} is not installed", file=sys.stderr)


if __name__ == "__main__":
    main()
