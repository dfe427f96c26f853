#!/usr/bin/env python3
"""Where a signed-in start's time goes: one or more signed-in starts of a test build (a stored
session, the fake platform of signed_in_world.mjs), each printed as a timeline from the session
request (the driver starts the program at once) to the page's "first-view" mark: every asset the
program served its page (the test build's VISTREL_TEST_ASSET_LOG), every request the fake platform
answered (when it came and when its answer went), the page's navigation steps and every
performance mark the page set. Then, over the runs, the median of each step's time from exec and
from the step before it, so a wait over 20 ms can be named.

  flock /tmp/vistrel-browser.lock tests/shell/private_session.sh --display \
      python3 -u bench/startup/signed_in_waits.py [--against other-program] \
      build/test/src/main/merovant-vistrel [runs]

With --against another test build (the program before a change), the two alternate, run by run,
and only the times to the first view are printed: from exec and from the navigation's start,
each program's median and the ratio run by run.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_startup as common  # noqa: E402

# The page's navigation steps and marks (epoch ms), and whether the sign-in screen was drawn.
TIMELINE = """
const nav = performance.getEntriesByType('navigation')[0];
const at = (ms) => performance.timeOrigin + ms;
const steps = nav ? [['navigation start', at(0)], ['page fetched', at(nav.responseEnd)],
  ['DOM content loaded', at(nav.domContentLoadedEventEnd)], ['load event', at(nav.loadEventEnd)]] : [];
return [steps.concat(performance.getEntriesByType('mark').map((m) => ['mark ' + m.name, at(m.startTime)])),
        performance.getEntriesByName('first-view').length > 0, performance.getEntriesByName('first-screen').length > 0];
"""


def one_start(binary, env, requests_log):
    fd, assets_log = tempfile.mkstemp(prefix="vistrel-assets-")
    os.close(fd)
    open(requests_log, "w").close()
    port = common.free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env={**os.environ, **env, "VISTREL_TEST_ASSET_LOG": assets_log})
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(200):
            try:
                common.wire("GET", f"{base}/status")
                break
            except OSError:
                time.sleep(0.02)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]},
                                                 "timeouts": {"pageLoad": 20000}}}}
        t0 = time.time() * 1000
        session = common.wire("POST", f"{base}/session", caps)["sessionId"]
        events = None
        for _ in range(3000):
            answer = common.page_script(base, session, TIMELINE)
            if answer:
                events, viewed, sign_in = answer
                if sign_in:
                    raise SystemExit("the signed-in start drew the sign-in screen: the stored session was not used")
                if viewed:
                    break
            time.sleep(0.01)
        else:
            raise SystemExit("the page never reached its first-view mark")
        try:
            common.wire("DELETE", f"{base}/session/{session}")
        except OSError:
            pass
    finally:
        driver.terminate()
        driver.wait(timeout=10)
    with open(assets_log) as f:
        for line in f.read().splitlines():
            stamp, uri = line.split(" ", 1)
            events.append(("served " + urllib.parse.urlsplit(uri).path, float(stamp)))
    os.unlink(assets_log)
    with open(requests_log) as f:
        for line in f.read().splitlines():
            came, went, method, path, *kind = line.split(" ")
            name = f"{method} {path}{' ' + kind[0] if kind and kind[0] else ''}"
            events.append((f"platform got {name}", float(came)))
            events.append((f"platform answered {name}", float(went)))
    events.sort(key=lambda e: e[1])
    mark = next(at for name, at in events if name == "mark first-view")
    return [(name, at - t0) for name, at in events if at <= mark + 1]


def first_view(timeline):
    """(from exec, from the navigation's start) to the first-view mark, in ms."""
    at = dict(timeline)
    return at["mark first-view"], at["mark first-view"] - at["navigation start"]


def against(binary, other, runs, env, requests_log):
    """The two programs alternating, to their first views."""
    results = {binary: [], other: []}
    one_start(binary, env, requests_log)  # warm the file cache
    one_start(other, env, requests_log)
    print(f"start: {common.full_load_text()}")
    for i in range(runs):
        pair = (binary, other) if i % 2 == 0 else (other, binary)
        load = common.load_text()
        for b in pair:
            results[b].append(first_view(one_start(b, env, requests_log)))
        (ours, ours_nav), (theirs, theirs_nav) = results[binary][-1], results[other][-1]
        print(f"  run {i + 1} ({'this' if pair[0] == binary else 'the other'} first, load {load}): exec to first view"
              f" {ours:.0f} / {theirs:.0f} ms = {ours / theirs:.2f}x; navigation start to first view {ours_nav:.0f} /"
              f" {theirs_nav:.0f} ms = {ours_nav / theirs_nav:.2f}x")
    for k, name in ((0, "exec to first view"), (1, "navigation start to first view")):
        mine = [r[k] for r in results[binary]]
        theirs = [r[k] for r in results[other]]
        ratios = [a / b for a, b in zip(mine, theirs)]
        print(f"{name}: this {common.median(mine):.0f} ms, the other {common.median(theirs):.0f} ms; ratio run by run"
              f" {common.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f}, {runs} runs)")
    print(f"end: {common.full_load_text()}")


def main():
    args = sys.argv[1:]
    other = None
    if args and args[0] == "--against":
        other = os.path.abspath(args[1])
        args = args[2:]
    binary = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 3
    home = tempfile.mkdtemp(prefix="vistrel-waits-")
    os.environ.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                      XDG_CONFIG_HOME=f"{home}/config")
    requests_log = os.path.join(home, "requests.log")
    world = subprocess.Popen(["node", os.path.join(HERE, "signed_in_world.mjs"), requests_log], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    info = json.loads(world.stdout.readline())
    common.store_session(info["record"])
    try:
        if other:
            return against(binary, other, runs, info["env"], requests_log)
        one_start(binary, info["env"], requests_log)  # warm the file cache
        timelines = []
        for i in range(runs):
            load = common.load_text()
            timeline = one_start(binary, info["env"], requests_log)
            timelines.append(timeline)
            print(f"run {i + 1} (load {load}):")
            before = 0
            for name, at in timeline:
                print(f"  {at:8.0f} ms  (+{at - before:5.0f})  {name}")
                before = at
        # The same step in every run, by its name and its place among the steps of that name.
        keyed = []
        for timeline in timelines:
            seen = {}
            keys = []
            for name, at in timeline:
                seen[name] = seen.get(name, 0) + 1
                keys.append(((name, seen[name]), at))
            keyed.append(keys)
        common_keys = [k for k, _ in keyed[0] if all(any(k == kk for kk, _ in t) for t in keyed[1:])]
        print(f"medians over {runs} runs (ms from exec, and after the step before it):")
        before = 0
        for key in common_keys:
            at = statistics.median_high(dict(t)[key] for t in keyed)
            print(f"  {at:8.0f}  (+{at - before:5.0f})  {key[0]}{'' if key[1] == 1 else f' #{key[1]}'}")
            before = at
    finally:
        common.clear_session()
        world.stdin.close()
        world.wait(timeout=30)


if __name__ == "__main__":
    main()
