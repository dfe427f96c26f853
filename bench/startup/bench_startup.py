#!/usr/bin/env python3
"""Start-up and memory of the program, beside MiniBrowser showing the same web interface.

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
      python3 bench/startup/bench_startup.py build/test/src/main/merovant-vistrel [runs]

The program must be a test build (it is started through WebKitWebDriver with "--automation").
MiniBrowser opens a copy of the web interface the test build embeds (web/dist-test), its
absolute "/assets/" paths made relative and file access from file URLs allowed, so both
browsers load and render the same app. Runs of the two alternate, so a drift of the machine's
speed touches both alike; the ratios are taken run by run.
Desktop figures: from the session request (the driver starts the browser at once) to the
page's load event; the processor time of the browser's own process (the program or MiniBrowser,
not WebKit's helper processes) at that moment; and the sum of the peak resident sizes of the
browser's processes. "mcp" mode: from exec to exit with an initialize request as its whole
input, beside /bin/cat given the same input, measured by a small launcher (exec_peak.c).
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
import urllib.error
import urllib.request

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.normpath(os.path.join(HERE, "..", "..", "web"))
INITIALIZE = (b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
              b'"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n')
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wire(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as res:
        return json.loads(res.read() or b"{}").get("value")


def page_script(base, session, script):
    """Runs a script in the page; None while the driver reports the page still loading."""
    try:
        return wire("POST", f"{base}/session/{session}/execute/sync", {"script": script, "args": []})
    except urllib.error.HTTPError as e:
        if json.loads(e.read() or b"{}").get("value", {}).get("error") == "timeout":
            return None
        raise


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


def cpu_ms(pid):
    """User and system time of one process so far, threads that already ended included (in
    clock ticks, hence in steps of 10 ms: read medians of several runs)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / TICKS
    except OSError:
        return 0.0


def relative_copy(folder):
    """A copy of the web interface whose page names its files relative to itself."""
    dist = os.path.join(WEB, "dist-test")
    if not os.path.isdir(dist):
        dist = os.path.join(WEB, "dist")
    copy = os.path.join(folder, "web")
    shutil.copytree(dist, copy)
    page = os.path.join(copy, "index.html")
    with open(page) as f:
        text = f.read()
    with open(page, "w") as f:
        f.write(text.replace('"/assets/', '"./assets/'))
    return page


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
        script = ("return [document.readyState, performance.timeOrigin + performance.timing.loadEventEnd"
                  " - performance.timing.navigationStart, document.getElementById('root')?.childElementCount ?? 0];")
        for _ in range(3000):
            answer = page_script(base, session, script)
            if answer:
                state, loaded_at, rendered = answer
                if state == "complete" and loaded_at > 0:
                    break
            time.sleep(0.02)
        start_ms = loaded_at - t0
        browsers = children(driver.pid)
        ui_cpu = sum(cpu_ms(b) for b in browsers)
        # The app renders after the load event; it must have drawn something in both browsers.
        for _ in range(250):
            if rendered:
                break
            time.sleep(0.02)
            rendered = page_script(base, session, "return document.getElementById('root')?.childElementCount ?? 0;")
        kib = sum(peak_kib(p) for b in browsers for p in tree(b))
        try:
            wire("DELETE", f"{base}/session/{session}")
        except OSError:
            pass
        return start_ms, kib, ui_cpu, rendered
    finally:
        driver.terminate()
        driver.wait(timeout=10)


def exec_peak_tool(folder):
    """Builds the small launcher that measures the "mcp" mode (see exec_peak.c)."""
    tool = os.path.join(folder, "exec_peak")
    subprocess.run(["cc", "-O2", "-o", tool, os.path.join(HERE, "exec_peak.c")], check=True)
    return tool


def exec_run(tool, request, command):
    out = subprocess.run([tool, "-i", request, *command], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3])


def report(name, samples, unit):
    print(f"{name}: median {statistics.median(samples):.1f} {unit} "
          f"(min {min(samples):.1f}, max {max(samples):.1f}, n={len(samples)})")


def ratio(name, a, b):
    pairs = [x / y for x, y in zip(a, b) if y > 0]
    print(f"{name}: median {statistics.median(pairs):.2f}x (min {min(pairs):.2f}, max {max(pairs):.2f}, "
          f"n={len(pairs)})")


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    home = tempfile.mkdtemp(prefix="vistrel-bench-")
    os.environ.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                      XDG_CONFIG_HOME=f"{home}/config")
    try:
        page = relative_copy(home)
        browsers = (
            ("merovant-vistrel", lambda: desktop_run(binary, ["--automation"])),
            ("MiniBrowser", lambda: desktop_run(MINIBROWSER, ["--automation", "--allow-file-access-from-file-urls=true"],
                                                "file://" + page)),
        )
        results = {label: [] for label, _ in browsers}
        for _, fn in browsers:
            fn()  # warm the file cache
        for _ in range(runs):
            for label, fn in browsers:
                results[label].append(fn())
        for label, samples in results.items():
            report(f"{label} start to load event", [s[0] for s in samples], "ms")
            report(f"{label} UI process CPU at load", [s[2] for s in samples], "ms")
            report(f"{label} peak RSS (all processes)", [s[1] / 1024 for s in samples], "MiB")
            print(f"{label} rendered the app in {sum(1 for s in samples if s[3] > 0)} of {len(samples)} runs")
        ours, peer = results["merovant-vistrel"], results["MiniBrowser"]
        ratio("start to load event, program / MiniBrowser", [s[0] for s in ours], [s[0] for s in peer])
        ratio("UI process CPU, program / MiniBrowser", [s[2] for s in ours], [s[2] for s in peer])

        tool = exec_peak_tool(home)
        request = os.path.join(home, "initialize.jsonl")
        with open(request, "wb") as f:
            f.write(INITIALIZE)
        mcp, cat = [], []
        exec_run(tool, request, [binary, "mcp"])
        for _ in range(max(runs, 40)):
            mcp.append(exec_run(tool, request, [binary, "mcp"]))
            cat.append(exec_run(tool, request, ["/bin/cat"]))
        assert all(m[2] == 0 for m in mcp), "mcp mode must exit with status 0"
        report("mcp mode, initialize answered, exec to exit", [m[0] for m in mcp], "ms")
        report("mcp mode CPU time (user + system)", [m[3] for m in mcp], "ms")
        report("mcp mode peak RSS", [m[1] / 1024 for m in mcp], "MiB")
        report("/bin/cat, same input, exec to exit", [m[0] for m in cat], "ms")
        report("/bin/cat CPU time", [m[3] for m in cat], "ms")
        ratio("mcp mode / cat, exec to exit", [m[0] for m in mcp], [m[0] for m in cat])
        ratio("mcp mode / cat, CPU time", [m[3] for m in mcp], [m[3] for m in cat])
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
