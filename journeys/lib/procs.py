"""Processes a journey starts, each stopped by its pid when the journey ends, and free ports."""

import os
import signal
import socket
import subprocess
import time


class Processes:
    """Every process a journey starts goes through start(); stop_all() ends them, newest first,
    by their pids (and their process groups), whatever happened in between."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self._started = []  # (name, Popen)

    def start(self, name, argv, env=None, cwd=None, log=True):
        out = open(os.path.join(self.log_dir, name + ".log"), "ab") if log else subprocess.DEVNULL
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
        if log:
            out.close()
        self._started.append((name, proc))
        return proc

    def stop(self, proc, grace=3.0):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(5)
        else:
            # The leader ended; children it left in its group go too.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    def stop_all(self):
        for _, proc in reversed(self._started):
            self.stop(proc)
        self._started.clear()


def free_port():
    """A loopback TCP port that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=20.0, proc=None, host="127.0.0.1"):
    """True once something accepts on the port; False when the time is up or proc ended."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def find_program(name, extra=("/usr/sbin", "/usr/lib/news/bin", "/usr/lib/news/bin/auth/passwd")):
    for d in os.environ.get("PATH", "").split(os.pathsep) + list(extra):
        p = os.path.join(d, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None
