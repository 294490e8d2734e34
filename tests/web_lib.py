"""The browser tests' server: brikal-server with -listen-web on a free loopback port, its log
read back, and the clients it started."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class Server:
    def __init__(self, server, client, *extra):
        self.dir = tempfile.mkdtemp(prefix="brikal-web-test-")
        self.log_path = os.path.join(self.dir, "server.log")
        env = dict(os.environ, TMPDIR=self.dir)
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([server, "-listen-web", "127.0.0.1:0", "-brikal", client, *extra],
                                     stdout=self.log_file, stderr=subprocess.STDOUT, env=env)
        line = self.wait_log(r"web service on .* \(port (\d+)\)")
        self.port = int(re.search(r"\(port (\d+)\)", line).group(1))
        self.url = f"http://127.0.0.1:{self.port}"

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, pattern, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            for line in self.log().splitlines():
                if re.search(pattern, line):
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no log line like {pattern!r}:\n{self.log()}")

    def children(self):
        out = subprocess.run(["ps", "--ppid", str(self.proc.pid), "-o", "pid="], capture_output=True, text=True)
        return [int(p) for p in out.stdout.split()]

    def wait_children(self, n, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            kids = self.children()
            if len(kids) == n:
                return kids
            time.sleep(0.05)
        raise AssertionError(f"{len(self.children())} clients, want {n}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def gone(pid, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False
