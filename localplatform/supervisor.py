"""The one owner of every child process the platform starts.

A child runs without a shell, in its own session and so its own process group, with its output
(standard output and error together) read line by line. Stopping sends SIGTERM to the whole
group, then SIGKILL after a bound. When the leader ends, whatever it left in its group is killed
before the leader is reaped, so the group id cannot have been reused by then.
"""

import collections
import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass


_LINE_CAP = 16 * 1024


class SupervisorClosed(RuntimeError):
    """The platform is stopping; nothing new is started."""


class Child:
    def __init__(self, name: str, proc: subprocess.Popen, tail_lines: int):
        self.name = name
        self.proc = proc
        self.pid = proc.pid
        self.returncode = None
        self.stopping = False  # set before an intended stop, so its exit is not taken as a crash
        self.exited = threading.Event()
        self.output_done = threading.Event()
        self.tail = collections.deque(maxlen=tail_lines)
        self._reap_lock = threading.Lock()
        self._reaped = False

    def signal_group(self, sig) -> None:
        with self._reap_lock:
            if self._reaped:
                return
            try:
                os.killpg(self.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass

    def reap(self) -> None:
        """Kills what the ended leader left in its group, then reaps the leader."""
        with self._reap_lock:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            self.returncode = self.proc.wait()
            self._reaped = True

    def alive(self) -> bool:
        return not self.exited.is_set()

    def tail_text(self) -> str:
        return "\n".join(self.tail)


@dataclass
class RunResult:
    returncode: int | None
    output: str
    timed_out: bool
    duration_ms: float


class Supervisor:
    def __init__(self, stop_timeout: float):
        self.stop_timeout = stop_timeout
        self._lock = threading.Lock()
        self._children: set[Child] = set()
        self._closed = False

    def start(self, name, argv, cwd, env, on_line=None, on_exit=None, tail_lines=40) -> Child:
        """Starts argv and returns at once; on_line gets each output line, on_exit the child
        once it has ended (both on supervisor threads)."""
        with self._lock:
            if self._closed:
                raise SupervisorClosed("the platform is stopping")
            proc = subprocess.Popen([str(a) for a in argv], cwd=str(cwd), env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True, close_fds=True)
            child = Child(name, proc, tail_lines)
            self._children.add(child)
        threading.Thread(target=self._read, args=(child, on_line), name=f"out-{name}", daemon=True).start()
        threading.Thread(target=self._wait, args=(child, on_exit), name=f"wait-{name}", daemon=True).start()
        return child

    def stop(self, child: Child) -> None:
        """SIGTERM to the child's group, SIGKILL after the bound; returns once it has ended."""
        child.stopping = True
        if child.exited.is_set():
            return
        child.signal_group(signal.SIGTERM)
        if not child.exited.wait(self.stop_timeout):
            child.signal_group(signal.SIGKILL)
            child.exited.wait(self.stop_timeout)

    def run(self, name, argv, cwd, env, timeout: float, output_limit: int) -> RunResult:
        """Runs argv to its end or until the time bound, collecting at most output_limit bytes."""
        chunks, size = [], [0]
        truncated = [False]

        def collect(line):
            if size[0] + len(line) + 1 > output_limit:
                truncated[0] = True
                return
            chunks.append(line)
            size[0] += len(line) + 1

        started = time.monotonic()
        child = self.start(name, argv, cwd, env, on_line=collect)
        timed_out = not child.exited.wait(timeout)
        if timed_out:
            self.stop(child)
        child.output_done.wait(self.stop_timeout)
        duration_ms = (time.monotonic() - started) * 1000
        output = "\n".join(chunks) + ("\n" if chunks else "")
        if truncated[0]:
            output += "[output cut at %d bytes]\n" % output_limit
        return RunResult(child.returncode, output, timed_out, duration_ms)

    def stop_all(self) -> None:
        """Stops every child, all at once, and refuses new ones from now on."""
        with self._lock:
            self._closed = True
            children = list(self._children)
        stoppers = [threading.Thread(target=self.stop, args=(c,), daemon=True) for c in children]
        for t in stoppers:
            t.start()
        for t in stoppers:
            t.join(self.stop_timeout * 2 + 1)

    def running(self) -> list[Child]:
        with self._lock:
            return [c for c in self._children if c.alive()]

    def _read(self, child: Child, on_line):
        try:
            # A line longer than the cap arrives in pieces, so one endless line cannot fill memory.
            for raw in iter(lambda: child.proc.stdout.readline(_LINE_CAP), b""):
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                child.tail.append(line)
                if on_line:
                    on_line(line)
        finally:
            child.proc.stdout.close()
            child.output_done.set()

    def _wait(self, child: Child, on_exit):
        # Wait without reaping: the leader stays a zombie, which keeps its group id ours
        # while whatever it left behind in the group is killed.
        try:
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            pass
        child.reap()
        with self._lock:
            self._children.discard(child)
        child.exited.set()
        if on_exit:
            on_exit(child)


def processes_below(directory) -> list[int]:
    """Processes (other than this one) whose working directory is at or below a directory."""
    root = os.path.realpath(directory)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if cwd == root or cwd.startswith(root + os.sep):
            found.append(int(entry))
    return found


def kill_leftovers(directory, markers) -> int:
    """Kills what a platform that was itself killed left running below its state directory: each
    process group led by a process that runs there and that a platform started (its command line
    holds one of the markers). A shell someone opened in there is left alone."""
    killed = 0
    for pid in processes_below(directory):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            if os.getpgid(pid) != pid or not any(m.encode() in cmdline for m in markers):
                continue
            os.killpg(pid, signal.SIGKILL)
            killed += 1
        except OSError:
            continue
    return killed
