#!/usr/bin/env python3
"""Start-up and memory of the program, beside MiniBrowser showing the same web build.

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
      python3 bench/startup/bench_startup.py build/test/src/main/merovant-vistrel [runs]

The program must be a test build (it is started through WebKitWebDriver with "--automation").
Desktop figures: from the session request (the driver starts the browser at once) to the
page's load event, and the sum of the peak resident sizes of the browser's processes (the
program or MiniBrowser and their WebKit helper processes). "mcp" mode: exec to exit with
standard input at end of file, and that process's peak resident size, measured by a small
launcher (exec_peak.c).
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
HERE = os.path.dirname(os.path.abspath(__file__))
WEB_DIST = os.path.normpath(os.path.join(HERE, "..", "..", "web", "dist"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wire(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as res:
        return json.loads(res.read() or b"{}").get("value")


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def tree(pid):
    out = [pid]
    for c in children(pid):
        out += tree(c)
    return out


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def desktop_run(binary, args, url=None):
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(200):
            try:
                wire("GET", f"{base}/status")
                break
            except OSError:
                time.sleep(0.02)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args},
            "timeouts": {"pageLoad": 20000}}}}
        t0 = time.time() * 1000
        session = wire("POST", f"{base}/session", caps)["sessionId"]
        if url:
            wire("POST", f"{base}/session/{session}/url", {"url": url})
        script = "return [document.readyState, performance.timeOrigin + performance.timing.loadEventEnd - performance.timing.navigationStart];"
        for _ in range(600):
            state, loaded_at = wire("POST", f"{base}/session/{session}/execute/sync", {"script": script, "args": []})
            if state == "complete" and loaded_at > 0:
                break
            time.sleep(0.02)
        start_ms = loaded_at - t0
        browsers = children(driver.pid)
        kib = sum(peak_kib(p) for b in browsers for p in tree(b))
        try:
            wire("DELETE", f"{base}/session/{session}")
        except OSError:
            pass
        return start_ms, kib
    finally:
        driver.terminate()
        driver.wait(timeout=10)


def exec_peak_tool(folder):
    """Builds the small launcher that measures the "mcp" mode (see exec_peak.c)."""
    tool = os.path.join(folder, "exec_peak")
    subprocess.run(["cc", "-O2", "-o", tool, os.path.join(HERE, "exec_peak.c")], check=True)
    return tool


def mcp_run(tool, binary, args=("mcp",)):
    out = subprocess.run([tool, binary, *args], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3])


def report(name, samples, unit):
    print(f"{name}: median {statistics.median(samples):.1f} {unit} "
          f"(min {min(samples):.1f}, max {max(samples):.1f}, n={len(samples)})")


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    home = tempfile.mkdtemp(prefix="vistrel-bench-")
    os.environ.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                      XDG_CONFIG_HOME=f"{home}/config")
    try:
        results = {}
        for label, fn in (
            ("merovant-vistrel", lambda: desktop_run(binary, ["--automation"])),
            ("MiniBrowser (web/dist from disk)",
             lambda: desktop_run(MINIBROWSER, ["--automation"], "file://" + os.path.join(WEB_DIST, "index.html"))),
        ):
            fn()  # warm the file cache
            samples = [fn() for _ in range(runs)]
            results[label] = samples
            report(f"{label} start to load event", [s[0] for s in samples], "ms")
            report(f"{label} peak RSS (all processes)", [s[1] / 1024 for s in samples], "MiB")
        tool = exec_peak_tool(home)
        mcp_run(tool, binary)
        mcp = [mcp_run(tool, binary) for _ in range(max(runs, 20))]
        assert all(m[2] == 0 for m in mcp), "mcp mode must exit with status 0"
        report("mcp mode exec to exit", [m[0] for m in mcp], "ms")
        report("mcp mode CPU time (user + system)", [m[3] for m in mcp], "ms")
        report("mcp mode peak RSS", [m[1] / 1024 for m in mcp], "MiB")
        # What any exec costs on this machine right now, to read the figures above against.
        baseline = [mcp_run(tool, "/bin/true", ()) for _ in range(max(runs, 20))]
        report("baseline /bin/true exec to exit", [m[0] for m in baseline], "ms")
        report("baseline /bin/true CPU time", [m[3] for m in baseline], "ms")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
