#!/usr/bin/env python3
"""libhalvo from a foreign caller: Python's ctypes drives the test worker.

Usage: bridge_test.py LIBHALVO WORKER
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

EXPORTS = {
    "HalvoStart", "HalvoCall", "HalvoRequest", "HalvoCallTagged", "HalvoCancel", "HalvoLatest",
    "HalvoWaitForEvent", "HalvoState", "HalvoRestarts", "HalvoStop", "HalvoFree",
}


def load(path):
    lib = ctypes.CDLL(path)
    text = ctypes.c_char_p
    # Returned texts stay raw pointers, so that they can be given back with HalvoFree.
    for name, args in [
        ("HalvoStart", [text, text]),
        ("HalvoCall", [text, text]),
        ("HalvoRequest", [text]),
        ("HalvoCallTagged", [ctypes.c_uint64, text, text]),
        ("HalvoLatest", []),
        ("HalvoWaitForEvent", []),
        ("HalvoState", []),
        ("HalvoRestarts", []),
    ]:
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = ctypes.c_void_p
    lib.HalvoCancel.argtypes = [ctypes.c_uint64]
    lib.HalvoCancel.restype = None
    lib.HalvoStop.argtypes = []
    lib.HalvoStop.restype = None
    lib.HalvoFree.argtypes = [ctypes.c_void_p]
    lib.HalvoFree.restype = None
    return lib


class Bridge:
    def __init__(self, lib):
        self.lib = lib

    def _take(self, ptr):
        assert ptr, "the bridge returned a null pointer"
        try:
            return json.loads(ctypes.string_at(ptr).decode("utf-8"))
        finally:
            self.lib.HalvoFree(ptr)

    def start(self, path, args=""):
        return self._take(self.lib.HalvoStart(path.encode(), args.encode()))

    def call(self, name, payload):
        return self._take(self.lib.HalvoCall(name.encode(), json.dumps(payload).encode()))

    def call_tagged(self, tag, name, payload):
        return self._take(self.lib.HalvoCallTagged(tag, name.encode(), json.dumps(payload).encode()))

    def latest(self):
        return self._take(self.lib.HalvoLatest())

    def wait_for_event(self):
        return self._take(self.lib.HalvoWaitForEvent())

    def state(self):
        return self._take(self.lib.HalvoState())

    def restarts(self):
        return self._take(self.lib.HalvoRestarts())


def eventually(pred, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.01)
    return pred()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def check_exports(lib_path):
    nm = shutil.which("nm")
    if not nm:
        return
    out = subprocess.run([nm, "-D", "--defined-only", lib_path], capture_output=True, text=True, check=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    check(names == EXPORTS, f"exported symbols: {sorted(names)}")


def second_process(lib_path, worker):
    """Run as another app: try to start the same worker and print the reply."""
    print(json.dumps(Bridge(load(lib_path)).start(worker)), flush=True)


def main(lib_path, worker):
    check_exports(lib_path)
    b = Bridge(load(lib_path))

    check(b.state() == {"p": "stopped"}, "state before start")
    check(b.restarts() == {"p": 0}, "restarts before start")
    check(b.latest() == {}, "latest before any event")
    check(b.call("fast", {})["code"] == "not_running", "call before start")

    check(b.start(worker, "[]") == {}, "start")
    check(b.start(worker) == {"code": "failed", "e": "already started"}, "second start")
    check(eventually(lambda: b.state() == {"p": "running"}), "running")

    check(b.call("echo", {"x": [1, "two", None]}) == {"p": {"x": [1, "two", None]}}, "echo")
    check(b.call("fail", "no") == {"code": "refused", "e": "no"}, "refused")

    # The first event, then the latest state.
    check(b.wait_for_event() == {"p": {"text": "", "count": 0}}, "first event")
    check(b.call("set", {"text": "from python"})["p"]["text"] == "from python", "set")
    check(eventually(lambda: b.latest() == {"p": {"text": "from python", "count": 0}}), "latest")

    # A tagged call, cancelled from another thread.
    result = {}
    t = threading.Thread(target=lambda: result.update(b.call_tagged(7, "slow", {"ms": 60000})))
    t.start()
    while t.is_alive():
        b.lib.HalvoCancel(7)
        t.join(0.01)
    check(result == {"code": "cancelled", "e": "halvo: the request was cancelled: context canceled"},
          f"cancelled call: {result}")

    # Another app process wants the same worker file.
    out = subprocess.run([sys.executable, __file__, lib_path, worker, "--second"],
                         capture_output=True, text=True, timeout=60).stdout
    second = json.loads(out)
    check(second["code"] == "already_running" and f"(process {os.getpid()})" in second["e"],
          f"second process: {second}")

    # The worker ends; it is restarted and counted.
    check(b.call("exit", {"code": 0}) == {"code": "not_running", "e": "halvo: the worker is not running"}, "exit")
    check(eventually(lambda: b.restarts() == {"p": 1}), "restarts")
    check(eventually(lambda: b.state() == {"p": "running"}), "running again")
    check(b.call("fast", {}) == {"p": "fast"}, "after the restart")

    b.lib.HalvoStop()
    check(b.state() == {"p": "stopped"}, "state after stop")
    check(b.call("fast", {})["code"] == "not_running", "call after stop")
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[3] == "--second":
        second_process(sys.argv[1], sys.argv[2])
        sys.exit(0)
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="halvo-bridge-py-") as home:
        for sub in ("cache", "config", "tmp"):
            os.makedirs(os.path.join(home, sub))
        os.environ.update(HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                          XDG_CONFIG_HOME=os.path.join(home, "config"), HALVO_TEST_STATE_MS="20")
        main(sys.argv[1], sys.argv[2])
