#!/usr/bin/env python3
"""Start-up and memory of the program, beside MiniBrowser showing the same web interface; the
web interface's first screen beside a minimal React app in the same browser engine.

  tests/shell/private_session.sh --display \
      python3 -u bench/startup/bench_startup.py build/test/src/main/merovant-vistrel [runs]

private_session.sh gives it a display, a session bus and an unlocked keyring of its own, as a
desktop session has (on a bare bus the keyring is started for the program's first read and
asks for a password). The program must be a test build (it is started through WebKitWebDriver with "--automation").
MiniBrowser opens a copy of the web interface the test build embeds (web/dist-test), its
absolute "/assets/" paths made relative and file access from file URLs allowed, so both
browsers load and render the same app. Runs of the two alternate, so a drift of the machine's
speed touches both alike; the ratios are taken run by run, each printed with the load.
Desktop figures: from the session request (the driver starts the browser at once) to the
page's load event and to its first screen (the sign-in heading drawn: the "first-screen" mark
the sign-in screen sets); the processor time of the browser's own process (the program or
MiniBrowser, not WebKit's helper processes) at the first screen; and the sum of the peak
resident sizes of the browser's processes.
Page figures: the web interface and a minimal React 19 + Vite 7 app (bench/startup/peer, built
here with the web interface's Vite and build options), both opened by MiniBrowser from disk,
alternating: the JavaScript the page runs before its first content (the entry and what it
imports statically), first contentful paint, and the first screen after the navigation's start. "mcp" mode: from exec to exit with an initialize request as its whole
input, beside /bin/cat given the same input, measured by a small launcher (exec_peak.c).
"""
import functools
import http.server
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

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


def relative_page(page):
    """The page, rewritten to name its files relative to itself (it is opened from disk)."""
    with open(page) as f:
        text = f.read()
    with open(page, "w") as f:
        f.write(text.replace('"/assets/', '"./assets/'))
    return page


def relative_copy(folder):
    """A copy of the web interface whose page names its files relative to itself."""
    dist = os.path.join(WEB, "dist-test")
    if not os.path.isdir(dist):
        dist = os.path.join(WEB, "dist")
    copy = os.path.join(folder, "web")
    shutil.copytree(dist, copy)
    return relative_page(os.path.join(copy, "index.html"))


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def desktop_run(binary, args, url=None, mark="first-screen", env=None):
    """One start to the page's `mark`: "first-screen" (the sign-in screen) or "first-view" (a
    signed-in window's first view). `env` is added to the browser's environment."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env={**os.environ, **(env or {})})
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
        # The peer's page comes from a WebDriver navigation that our program doesn't need: its
        # clock is the time to a ready browser plus the page's own time from its navigation, so
        # the driver's round trip for the navigation counts for neither.
        ready_ms = time.time() * 1000 - t0
        if url:
            wire("POST", f"{base}/session/{session}/url", {"url": url})
        loaded_at = screen_at = fcp = origin = 0
        scripts = []
        ui_cpu = all_cpu = None
        browsers = []
        screen_seen_at = None
        for _ in range(3000):
            answer = page_script(base, session, PROGRESS.replace("MARK", mark))
            if answer:
                state, loaded_at, rendered, screen_at, fcp, origin, scripts, sign_in_drawn = answer
                if mark == "first-view" and sign_in_drawn:
                    raise SystemExit(f"{binary}: a signed-in start drew the sign-in screen (the stored session was not"
                                     " used); nothing to compare")
                if screen_at > 0 and ui_cpu is None:
                    browsers = children(driver.pid)
                    ui_cpu = sum(cpu_ms(b) for b in browsers)
                    all_cpu = sum(cpu_ms(p) for b in browsers for p in tree(b))
                if state == "complete" and loaded_at > 0 and screen_at > 0:
                    # The engine adds its paint entry a little after the frame: wait for it a while.
                    screen_seen_at = screen_seen_at or time.time()
                    if fcp > 0 or time.time() - screen_seen_at > PAINT_WAIT_S:
                        break
            time.sleep(0.01)
        if not screen_at:
            raise SystemExit(f"{binary}: the page never reached its {mark} mark; nothing to compare")
        if url:
            start_ms = ready_ms + (loaded_at - origin)
            screen_ms = ready_ms + (screen_at - origin)
        else:
            start_ms = loaded_at - t0
            screen_ms = screen_at - t0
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
        if not ui_cpu:
            raise SystemExit(f"{binary}: the browser's processor time at the first screen can't be read")
        return {"load": start_ms, "kib": kib, "cpu": ui_cpu, "cpu_all": all_cpu, "rendered": rendered, "screen": screen_ms,
                "fcp": fcp or None, "screen_rel": screen_at - origin, "scripts": scripts, "mark_at": screen_at}
    finally:
        driver.terminate()
        driver.wait(timeout=10)


# The page's progress: ready state, load event end (epoch ms), whether the app drew, the MARK
# mark (epoch ms, 0 before it: "first-screen" the sign-in screen, "first-view" a signed-in
# window's first view), first contentful paint (ms after navigation start) and the navigation's
# start (epoch ms), the scripts the page had asked for by that mark (static imports and any
# import() before it), as paths, and whether the sign-in screen was drawn.
PROGRESS = """
const mark = performance.getEntriesByName('MARK')[0];
const paint = performance.getEntriesByName('first-contentful-paint')[0];
const scripts = mark ? performance.getEntriesByType('resource')
    .filter((r) => r.startTime <= mark.startTime && /[.]js([?#]|$)/.test(r.name)).map((r) => new URL(r.name).pathname) : [];
return [document.readyState, performance.timeOrigin + performance.timing.loadEventEnd - performance.timing.navigationStart,
        document.getElementById('root')?.childElementCount ?? 0, mark ? performance.timeOrigin + mark.startTime : 0,
        paint ? paint.startTime : 0, performance.timeOrigin, scripts,
        performance.getEntriesByName('first-screen').length > 0];
"""
# How long to wait after the first screen for the engine's paint entry.
PAINT_WAIT_S = 3


def load_text():
    return "%.1f" % os.getloadavg()[0]


def full_load_text():
    """The 1, 5 and 15 minute load and the cores, from /proc/loadavg."""
    with open("/proc/loadavg") as f:
        return "load " + " ".join(f.read().split()[:3]) + f" on {os.cpu_count()} cores"


def build_peer(folder):
    """Builds the minimal React app with the web interface's own Vite; answers its index.html."""
    peer = os.path.join(folder, "peer")
    shutil.copytree(os.path.join(HERE, "peer"), peer)
    os.symlink(os.path.join(WEB, "node_modules"), os.path.join(peer, "node_modules"))
    subprocess.run([os.path.join(WEB, "node_modules", ".bin", "vite"), "build", "--logLevel", "error"], cwd=peer, check=True)
    return relative_page(os.path.join(peer, "dist", "index.html"))


def startup_js(page):
    """Bytes of JavaScript the page runs before its first content: the scripts and module preloads
    of index.html and every module they import statically (dynamic imports load later)."""
    folder = os.path.dirname(page)
    with open(page) as f:
        html = f.read()
    todo = re.findall(r'<script[^>]*\bsrc="\.?/?([^"]+\.js)"', html)
    todo += re.findall(r'<link[^>]*rel="modulepreload"[^>]*href="\.?/?([^"]+\.js)"', html)
    seen, raw, packed = set(), 0, 0
    while todo:
        name = os.path.normpath(todo.pop())
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(folder, name), "rb") as f:
            code = f.read()
        raw += len(code)
        packed += len(zlib.compress(code, 9))
        for specifier in re.findall(rb'(?:\bfrom\s*|\bimport\s*)"(\./[^"]+\.js)"', code):
            todo.append(os.path.join(os.path.dirname(name), specifier.decode()))
    return raw, packed, len(seen)


def exec_peak_tool(folder):
    """Builds the small launcher that measures the "mcp" mode (see exec_peak.c)."""
    tool = os.path.join(folder, "exec_peak")
    subprocess.run(["cc", "-O2", "-o", tool, os.path.join(HERE, "exec_peak.c")], check=True)
    return tool


def exec_run(tool, request, command):
    out = subprocess.run([tool, "-i", request, *command], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3])


def median(samples):
    """Every figure here is one where lower is better (times, memory, bytes, ratios of those):
    with an even count the larger of the two middle values, so a run never reports its kinder
    half."""
    return statistics.median_high(samples)


def report(name, samples, unit):
    measured = [x for x in samples if x is not None]
    missing = len(samples) - len(measured)
    gap = f"; not measured in {missing} of {len(samples)} runs" if missing else ""
    if not measured:
        print(f"{name}: not measured in any of {len(samples)} runs")
        return
    print(f"{name}: median {median(measured):.1f} {unit} "
          f"(min {min(measured):.1f}, max {max(measured):.1f}, n={len(measured)}{gap})")


def ratio(name, a, b):
    """The ratio run by run, over the runs where both sides were measured."""
    pairs = [x / y for x, y in zip(a, b) if x is not None and y is not None and x > 0 and y > 0]
    if not pairs:
        print(f"{name}: no run measured both sides ({len(a)} runs)")
        return
    print(f"{name}: median {median(pairs):.2f}x (min {min(pairs):.2f}, max {max(pairs):.2f}, "
          f"n={len(pairs)} of {len(a)})")


def summary_ratio(a, b):
    """The median run-by-run ratio and its range, as text."""
    pairs = [x / y for x, y in zip(a, b) if x and y]
    if not pairs:
        return "not measured"
    return f"{median(pairs):.2f}x ({min(pairs):.2f}-{max(pairs):.2f}, {len(pairs)} runs)"


def times(a, b):
    """One run's ratio as text, or why there is none."""
    if a is None or b is None:
        return "n/a (" + " and ".join(w for w, x in (("ours", a), ("peer", b)) if x is None) + " not measured)"
    return f"{a / b:.2f}x" if b > 0 else "n/a (peer 0)"


def serve_folder(folder):
    """A loopback HTTP server of a folder's files on a free port, on a thread of its own."""
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def first_screen_js(folder, samples):
    """Bytes of the scripts the page had asked for by its first screen, as the engine listed them
    (the largest set over the runs: a script a run hadn't listed yet still counts)."""
    names = set(os.path.normpath(p).lstrip("/") for s in samples for p in s["scripts"])
    raw = packed = files = 0
    for name in sorted(names):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            raise SystemExit(f"the engine loaded {name}, which is not under {folder}")
        with open(path, "rb") as f:
            code = f.read()
        raw += len(code)
        packed += len(zlib.compress(code, 9))
        files += 1
    return raw, packed, files


SESSION_ENTRY = ["service", "com.merovant.vistrel", "username", "cognito.session"]


def signed_in_world():
    """The fake platform of a signed-in start (signed_in_world.mjs): its process, the environment
    that points the test build at it, and a session record for the keyring."""
    world = subprocess.Popen(["node", os.path.join(HERE, "signed_in_world.mjs")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    line = world.stdout.readline()
    if not line:
        raise SystemExit("the fake platform of the signed-in start did not start; nothing to compare")
    info = json.loads(line)
    return world, info["env"], info["record"]


def store_session(record):
    subprocess.run(["secret-tool", "store", "--label=session", *SESSION_ENTRY], input=record, text=True, check=True)


def clear_session():
    subprocess.run(["secret-tool", "clear", *SESSION_ENTRY], check=False)


def served_before_mark(binary, env):
    """A signed-in start to its first view, with the scripts the program served its page by then
    (the test build logs every asset it serves: the engine lists no resource entries for the
    program's own scheme)."""
    fd, log = tempfile.mkstemp(prefix="vistrel-assets-")
    os.close(fd)
    try:
        result = desktop_run(binary, ["--automation"], mark="first-view", env={**env, "VISTREL_TEST_ASSET_LOG": log})
        with open(log) as f:
            served = [line.split(" ", 1) for line in f.read().splitlines() if " " in line]
    finally:
        os.unlink(log)
    result["scripts"] = [urllib.parse.urlsplit(uri).path for at, uri in served
                         if float(at) <= result["mark_at"] and urllib.parse.urlsplit(uri).path.endswith(".js")]
    if not result["scripts"]:
        raise SystemExit(f"{binary}: no script served before the first view was logged (a test build logs them)")
    return result


def signed_in_start(binary, page, runs, minibrowser_run):
    """A signed-in start (a stored session, the test build's fake platform) to its first view,
    beside MiniBrowser showing the same build's sign-in screen, runs alternating. The session
    record is in the keyring only for these runs: the sign-in starts need it absent."""
    world, world_env, record = signed_in_world()
    store_session(record)
    try:
        signed = ("merovant-vistrel signed in", lambda: served_before_mark(binary, world_env))
        peer = ("MiniBrowser", minibrowser_run)
        signed[1]()  # warm the file cache and the program's own stored state
        results = {signed[0]: [], peer[0]: []}
        print("Signed-in start, run by run (ours to its first view / MiniBrowser to the sign-in screen):")
        for i in range(runs):
            pair = (signed, peer) if i % 2 == 0 else (peer, signed)
            load = load_text()
            for label, fn in pair:
                results[label].append(fn())
            ours, theirs = results[signed[0]][-1], results[peer[0]][-1]
            print(f"  run {i + 1} ({pair[0][0]} first, load {load}): first view {ours['screen']:.0f} / sign-in screen"
                  f" {theirs['screen']:.0f} ms = {times(ours['screen'], theirs['screen'])}; CPU {ours['cpu']:.0f} /"
                  f" {theirs['cpu']:.0f} ms = {times(ours['cpu'], theirs['cpu'])}")
        return results[signed[0]], results[peer[0]]
    finally:
        clear_session()
        world.stdin.close()
        world.wait(timeout=30)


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
        print("medians are the upper middle value for an even count; ratios are taken run by run")
        print(f"start: {full_load_text()}")
        print("Desktop, run by run (ours / MiniBrowser):")
        for i in range(runs):
            pair = browsers if i % 2 == 0 else browsers[::-1]
            load = load_text()
            for label, fn in pair:
                results[label].append(fn())
            ours, peer = results["merovant-vistrel"][-1], results["MiniBrowser"][-1]
            print(f"  run {i + 1} ({pair[0][0]} first, load {load}): first screen {ours['screen']:.0f} / {peer['screen']:.0f} ms"
                  f" = {times(ours['screen'], peer['screen'])}; CPU {ours['cpu']:.0f} / {peer['cpu']:.0f} ms"
                  f" = {times(ours['cpu'], peer['cpu'])}; load event {ours['load']:.0f} / {peer['load']:.0f} ms")
        for label, samples in results.items():
            report(f"{label} start to first screen", [s["screen"] for s in samples], "ms")
            report(f"{label} start to load event", [s["load"] for s in samples], "ms")
            report(f"{label} UI process CPU at first screen", [s["cpu"] for s in samples], "ms")
            report(f"{label} CPU of all its processes at first screen", [s["cpu_all"] for s in samples], "ms")
            report(f"{label} peak RSS (all processes)", [s["kib"] / 1024 for s in samples], "MiB")
            print(f"{label} rendered the app in {sum(1 for s in samples if s['rendered'] > 0)} of {len(samples)} runs")
        ours, peer = results["merovant-vistrel"], results["MiniBrowser"]
        ratio("start to first screen, program / MiniBrowser", [s["screen"] for s in ours], [s["screen"] for s in peer])
        ratio("start to load event, program / MiniBrowser", [s["load"] for s in ours], [s["load"] for s in peer])
        ratio("UI process CPU at first screen, program / MiniBrowser", [s["cpu"] for s in ours], [s["cpu"] for s in peer])
        ratio("CPU of all processes at first screen, program / MiniBrowser", [s["cpu_all"] for s in ours],
              [s["cpu_all"] for s in peer])

        signed, signed_peer = signed_in_start(binary, page, runs, browsers[1][1])
        report("merovant-vistrel signed-in start to its first view", [x["screen"] for x in signed], "ms")
        report("merovant-vistrel signed-in start, UI process CPU at its first view", [x["cpu"] for x in signed], "ms")
        report("MiniBrowser start to the sign-in screen (beside the signed-in starts)", [x["screen"] for x in signed_peer], "ms")
        ratio("signed-in start to its first view, program / MiniBrowser's sign-in screen",
              [x["screen"] for x in signed], [x["screen"] for x in signed_peer])
        ratio("UI process CPU, signed-in start / MiniBrowser's sign-in screen", [x["cpu"] for x in signed],
              [x["cpu"] for x in signed_peer])

        peer_page = build_peer(home)
        pages = (
            ("web interface", page),
            ("minimal React app", peer_page),
        )
        js = {label: startup_js(p) for label, p in pages}
        for label, (raw, packed, files) in js.items():
            print(f"{label}: start-up JavaScript {raw / 1024:.1f} KiB in {files} files ({packed / 1024:.1f} KiB deflated)")
        print(f"start-up JavaScript, web interface / minimal React app: {js['web interface'][0] / js['minimal React app'][0]:.2f}x"
              f" ({js['web interface'][1] / js['minimal React app'][1]:.2f}x deflated)")
        mini = ["--automation", "--allow-file-access-from-file-urls=true"]
        page_runs = {label: [] for label, _ in pages}
        # Both pages are served over loopback HTTP for this part: the engine lists the scripts a page
        # asked for in its resource entries only for such pages, not for pages opened from disk.
        server = serve_folder(home)
        served = lambda p: f"http://127.0.0.1:{server.server_port}/{os.path.relpath(p, home)}"
        for _, p in pages:
            desktop_run(MINIBROWSER, mini, served(p))  # warm the file cache
        print("Page in MiniBrowser, run by run (web interface / minimal React app):")
        for i in range(runs):
            pair = pages if i % 2 == 0 else pages[::-1]
            load = load_text()
            for label, p in pair:
                page_runs[label].append(desktop_run(MINIBROWSER, mini, served(p)))
            ours, peer = page_runs["web interface"][-1], page_runs["minimal React app"][-1]
            paint = lambda x: "none" if x is None else f"{x:.0f}"
            print(f"  run {i + 1} ({pair[0][0]} first, load {load}): first contentful paint {paint(ours['fcp'])} / {paint(peer['fcp'])} ms"
                  f" = {times(ours['fcp'], peer['fcp'])}; first screen {ours['screen_rel']:.0f} / {peer['screen_rel']:.0f} ms"
                  f" = {times(ours['screen_rel'], peer['screen_rel'])}; CPU of MiniBrowser and its web processes"
                  f" {ours['cpu_all']:.0f} / {peer['cpu_all']:.0f} ms = {times(ours['cpu_all'], peer['cpu_all'])}")
        for label, samples in page_runs.items():
            report(f"{label} first contentful paint", [s["fcp"] for s in samples], "ms")
            report(f"{label} navigation start to first screen", [s["screen_rel"] for s in samples], "ms")
            report(f"{label} CPU of MiniBrowser and its web processes at first screen", [s["cpu_all"] for s in samples], "ms")
        ours, peer = page_runs["web interface"], page_runs["minimal React app"]
        ratio("first contentful paint, web interface / minimal React app", [s["fcp"] for s in ours], [s["fcp"] for s in peer])
        ratio("first screen, web interface / minimal React app", [s["screen_rel"] for s in ours], [s["screen_rel"] for s in peer])
        ratio("CPU at first screen, web interface / minimal React app", [s["cpu_all"] for s in ours], [s["cpu_all"] for s in peer])
        server.shutdown()
        loaded = {label: first_screen_js(home, page_runs[label]) for label, _ in pages}
        for label, (raw, packed, files) in loaded.items():
            print(f"{label}: JavaScript asked for by the first screen {raw / 1024:.1f} KiB in {files} files"
                  f" ({packed / 1024:.1f} KiB deflated)")
        if loaded["web interface"][0] and loaded["minimal React app"][0]:
            print(f"first-screen JavaScript, web interface / minimal React app: "
                  f"{loaded['web interface'][0] / loaded['minimal React app'][0]:.2f}x"
                  f" ({loaded['web interface'][1] / loaded['minimal React app'][1]:.2f}x deflated)")
        else:
            raise SystemExit("the engine listed no scripts before the first screen: first-screen JavaScript not measured")
        # What a signed-in start loaded by its first view, as the program served it, and what the
        # build's module graph says it loads (the page check's count).
        raw, packed, files = first_screen_js(os.path.dirname(page), signed)
        minimal = loaded["minimal React app"]
        if raw:
            print(f"signed-in start: JavaScript the program served by its first view {raw / 1024:.1f} KiB in {files} files"
                  f" ({packed / 1024:.1f} KiB deflated) = {raw / minimal[0]:.2f}x the minimal app's first screen"
                  f" ({packed / minimal[1]:.2f}x deflated; goal 1.5x)")
        dist = os.path.join(WEB, "dist-test") if os.path.isdir(os.path.join(WEB, "dist-test")) else os.path.join(WEB, "dist")
        check = subprocess.run(["node", os.path.join(WEB, "scripts", "check-page.mjs"), dist],
                               capture_output=True, text=True)
        print(f"page check of the same build: {(check.stdout or check.stderr).strip()}")
        print("both starts: sign-in screen " + summary_ratio([s["screen"] for s in results["merovant-vistrel"]],
                                                               [s["screen"] for s in results["MiniBrowser"]])
              + "; signed-in first view " + summary_ratio([x["screen"] for x in signed], [x["screen"] for x in signed_peer])
              + " (against MiniBrowser's sign-in screen; goals 1.0x)")

        tool = exec_peak_tool(home)
        request = os.path.join(home, "initialize.jsonl")
        with open(request, "wb") as f:
            f.write(INITIALIZE)
        mcp, cat = [], []
        exec_run(tool, request, [binary, "mcp"])
        for i in range(max(runs, 40)):
            if i % 2 == 0:
                mcp.append(exec_run(tool, request, [binary, "mcp"]))
                cat.append(exec_run(tool, request, ["/bin/cat"]))
            else:
                cat.append(exec_run(tool, request, ["/bin/cat"]))
                mcp.append(exec_run(tool, request, [binary, "mcp"]))
        assert all(m[2] == 0 for m in mcp), "mcp mode must exit with status 0"
        report("mcp mode, initialize answered, exec to exit", [m[0] for m in mcp], "ms")
        report("mcp mode CPU time (user + system)", [m[3] for m in mcp], "ms")
        report("mcp mode peak RSS", [m[1] / 1024 for m in mcp], "MiB")
        report("/bin/cat, same input, exec to exit", [m[0] for m in cat], "ms")
        report("/bin/cat CPU time", [m[3] for m in cat], "ms")
        ratio("mcp mode / cat, exec to exit", [m[0] for m in mcp], [m[0] for m in cat])
        ratio("mcp mode / cat, CPU time", [m[3] for m in mcp], [m[3] for m in cat])
        print(f"end: {full_load_text()}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
