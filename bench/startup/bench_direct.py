#!/usr/bin/env python3
"""Exec to the first screen as a person meets it: the program started directly (no driver, no
"--automation"), beside MiniBrowser opening a copy of the same web interface from disk, runs
alternating, each run on a home folder of its own. With --harness webdriver,direct it also starts
both through WebKitWebDriver as bench_startup.py does, in the same runs, so the two harnesses
are compared on one build under one load.

  tests/shell/private_session.sh --display \
      python3 -u bench/startup/bench_direct.py [--harness direct,webdriver] [--cold-keyring] \
      [--empty-home] [--signed-in] \
      build/release/src/main/merovant-vistrel [pairs]

A preloaded shim (marks_shim.c, built here) reports the page's navigation start, load event and
"first-screen" mark as the page's own clock read them, and the UI process's processor time when
the mark reached it; the clock starts just before the browser's exec. Both browsers get the same
shim. Each run has a home of its own, a copy of one that a first start of each browser made (the
warm-up), as a person's home is after the first start: MiniBrowser's media framework has its
plugin registry there (without it MiniBrowser's start scans every plugin and waits for the scan)
and the program its link handler. --empty-home gives each run an empty home instead (a first
start of both on this account). --cold-keyring stops the keyring daemon before each run, so the
program's first read starts it over the bus (a first read after log-in); without it the daemon
of the private session answers, as in a desktop session. "webdriver" needs a test build.
--signed-in starts the program signed in (a stored session, the test build's fake platform of
signed_in_world.mjs, so a test build) and times it to its first view ("first-view"), beside
MiniBrowser's sign-in screen as before: the daily start as a person meets it.
Each run's line names both views' sizes: the engine's drawing grows with the view, and
MiniBrowser's window is its own default size. VISTREL_MARKS_VIEW_SIZE=1280x820 in the
environment gives both views that size (the shim asks it of the view before the first load).
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_startup as common  # noqa: E402

MARK_WAIT_S = 120


def build_shim(folder):
    shim = os.path.join(folder, "marks_shim.so")
    flags = subprocess.run(["pkg-config", "--cflags", "webkit2gtk-4.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", shim, os.path.join(HERE, "marks_shim.c"), *flags],
                   check=True)
    return shim


def page_copy(folder, binary):
    """A copy of the web interface the program embeds: a release program the release build
    (web/dist), a test program the test build (web/dist-test)."""
    dist = "dist" if os.sep + "release" + os.sep in binary else "dist-test"
    source = os.path.join(common.WEB, dist)
    if not os.path.isdir(source):
        raise SystemExit(f"{source} is missing: build the program first (scripts/build.sh)")
    copy = os.path.join(folder, "web")
    shutil.copytree(source, copy)
    return common.relative_page(os.path.join(copy, "index.html"))


def sockets(folder, names):
    """The sockets among a folder's entries: a copy of a home leaves out the ones its last program
    listened on."""
    return [n for n in names if stat.S_ISSOCK(os.lstat(os.path.join(folder, n)).st_mode)]


def fresh_home(root):
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    env = {"HOME": home, "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CONFIG_HOME": f"{home}/.config",
           "XDG_CACHE_HOME": f"{home}/.cache"}
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key])
    return home, env


def stop_keyring():
    """Ends the session's keyring daemon, so that the next read starts it over the bus."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "string:org.freedesktop.secrets"], capture_output=True, text=True).stdout.split()
    if len(out) >= 2 and out[-1].isdigit():
        pid = int(out[-1])
        os.kill(pid, signal.SIGTERM)
        for _ in range(500):
            if not os.path.exists(f"/proc/{pid}"):
                break
            time.sleep(0.01)


def read_marks(path):
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, page_ms, arrived_ms, cpu = line.split()
                marks.setdefault(name, (float(page_ms), float(arrived_ms), float(cpu)))
    except (OSError, ValueError):
        pass
    return marks


def direct_run(command, env, shim, mark="first-screen"):
    """One start to the page's `mark` and load event, as exec + ms."""
    fd, marks_file = tempfile.mkstemp(prefix="marks-")
    os.close(fd)
    os.unlink(marks_file)
    env = {**os.environ, **env, "LD_PRELOAD": shim, "VISTREL_MARKS_FILE": marks_file}
    t0 = time.time() * 1000
    browser = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.time() + MARK_WAIT_S
        marks = {}
        while time.time() < deadline:
            marks = read_marks(marks_file)
            if mark in marks and "load" in marks:
                if mark == "first-view" and "first-screen" in marks:
                    raise SystemExit(f"{command[0]}: a signed-in start drew the sign-in screen (the stored session was"
                                     " not used); nothing to compare")
                break
            if browser.poll() is not None:
                raise SystemExit(f"{command[0]} ended with {browser.returncode} before its {mark} mark")
            time.sleep(0.005)
        else:
            raise SystemExit(f"{command[0]}: no {mark} mark within {MARK_WAIT_S} s")
        page_ms, arrived_ms, cpu = marks[mark]
        navigation = marks["navigation"][0] - t0 if "navigation" in marks else None
        view = next((name[len("view-"):] for name in marks if name.startswith("view-")), "unknown")
        return {"screen": page_ms - t0, "arrived": arrived_ms - t0, "load": marks["load"][0] - t0, "cpu": cpu,
                "navigation": navigation, "view": view}
    finally:
        try:
            os.killpg(browser.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            browser.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()
        # The program's helper processes leave with it; wait until none of its group is left,
        # so that the next start finds the single-instance name free.
        for _ in range(1000):
            try:
                os.killpg(browser.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.01)
        if os.path.exists(marks_file):
            os.unlink(marks_file)


def main():
    args = sys.argv[1:]
    harnesses = ["direct"]
    cold = False
    lived_in = True
    signed_in = False
    while args and args[0].startswith("--"):
        flag = args.pop(0)
        if flag == "--harness":
            harnesses = args.pop(0).split(",")
        elif flag == "--cold-keyring":
            cold = True
        elif flag == "--empty-home":
            lived_in = False
        elif flag == "--signed-in":
            signed_in = True
        else:
            raise SystemExit(f"unknown option {flag}")
    binary = os.path.abspath(args[0])
    pairs = int(args[1]) if len(args) > 1 else 5
    if signed_in and harnesses != ["direct"]:
        raise SystemExit("--signed-in times the direct start only (bench_startup.py has the driver's)")
    root = tempfile.mkdtemp(prefix="vistrel-bench-direct-")
    world = None
    ours_env, ours_mark, ours_what = {}, "first-screen", "first screen"
    if signed_in:
        world, ours_env, record = common.signed_in_world()
        common.store_session(record)
        ours_mark, ours_what = "first-view", "first view"
    try:
        shim = build_shim(root)
        page = page_copy(root, binary)
        template, template_env = fresh_home(root)
        page_url = "file://" + page
        mini_args = ["--allow-file-access-from-file-urls=true"]

        def run(harness, who, warm_up=False):
            if warm_up:
                home, env = template, template_env
            elif lived_in:
                home = tempfile.mkdtemp(prefix="home-", dir=root)
                shutil.copytree(template, home, symlinks=True, dirs_exist_ok=True, ignore=sockets)
                env = {k: v.replace(template, home) for k, v in template_env.items()}
            else:
                home, env = fresh_home(root)
            try:
                if cold:
                    stop_keyring()
                if harness == "direct":
                    if who == "ours":
                        return direct_run([binary], {**env, **ours_env}, shim, ours_mark)
                    return direct_run([common.MINIBROWSER, *mini_args, page_url], env, shim)
                saved = {k: os.environ.get(k) for k in env}
                os.environ.update(env)
                try:
                    if who == "ours":
                        r = common.desktop_run(binary, ["--automation"])
                    else:
                        r = common.desktop_run(common.MINIBROWSER, ["--automation", *mini_args], page_url)
                finally:
                    for k, v in saved.items():
                        if v is None:
                            os.environ.pop(k, None)
                        else:
                            os.environ[k] = v
                return {"screen": r["screen"], "load": r["load"], "cpu": r["cpu"], "arrived": None, "navigation": None}
            finally:
                if not warm_up:
                    shutil.rmtree(home, ignore_errors=True)

        for harness in harnesses:  # the first start of each, in the home the runs copy
            run(harness, "ours", warm_up=True)
            run(harness, "peer", warm_up=True)
        print("medians are the upper middle value for an even count; ratios are taken run by run")
        print(f"harnesses {', '.join(harnesses)}; keyring {'stopped before each run' if cold else 'running'};"
              f" {'each run on a copy of a home after a first start' if lived_in else 'each run on an empty home'};"
              f" {os.path.relpath(binary)}")
        if signed_in:
            print("signed in: the program from a stored session to its first view; MiniBrowser to the sign-in screen")
        print(f"start: {common.full_load_text()}")
        results = {(h, w): [] for h in harnesses for w in ("ours", "peer")}
        loads = []
        for i in range(pairs):
            order = ("ours", "peer") if i % 2 == 0 else ("peer", "ours")
            load = common.load_text()
            loads.append(float(load))
            line = []
            for harness in harnesses:
                for who in order:
                    results[(harness, who)].append(run(harness, who))
                o, p = results[(harness, "ours")][-1], results[(harness, "peer")][-1]
                nav = (f", navigation start {o['navigation']:.0f} / {p['navigation']:.0f} ms"
                       if o["navigation"] is not None and p["navigation"] is not None else "")
                line.append(f"{harness}: {ours_what} {o['screen']:.0f} / first screen {p['screen']:.0f} ms ="
                            f" {common.times(o['screen'], p['screen'])}, CPU {o['cpu']:.0f} / {p['cpu']:.0f} ms,"
                            f" load event {o['load']:.0f} / {p['load']:.0f} ms{nav}"
                            + (f", views {o['view']} / {p['view']}" if "view" in o and "view" in p else ""))
            print(f"  run {i + 1} ({order[0]} first, load {load}): " + "; ".join(line))
        for harness in harnesses:
            ours, peer = results[(harness, "ours")], results[(harness, "peer")]
            for label, samples, what in (("merovant-vistrel", ours, ours_what), ("MiniBrowser", peer, "first screen")):
                common.report(f"{harness}: {label} exec to {what}", [s["screen"] for s in samples], "ms")
                common.report(f"{harness}: {label} exec to load event", [s["load"] for s in samples], "ms")
                common.report(f"{harness}: {label} UI process CPU at {what}", [s["cpu"] for s in samples], "ms")
            if harness == "direct":
                # Where the time goes: the native start (exec to the page's navigation start) and the
                # page (navigation start to the first screen).
                for label, samples, what in (("merovant-vistrel", ours, ours_what), ("MiniBrowser", peer, "first screen")):
                    common.report(f"{harness}: {label} exec to navigation start", [s["navigation"] for s in samples],
                                  "ms")
                    common.report(f"{harness}: {label} navigation start to {what}",
                                  [s["screen"] - s["navigation"] for s in samples], "ms")
                common.ratio(f"{harness}: exec to navigation start, program / MiniBrowser",
                             [s["navigation"] for s in ours], [s["navigation"] for s in peer])
                common.ratio(f"{harness}: navigation start to {ours_what}, program / MiniBrowser's first screen",
                             [s["screen"] - s["navigation"] for s in ours], [s["screen"] - s["navigation"] for s in peer])
            common.ratio(f"{harness}: exec to {ours_what}, program / MiniBrowser's first screen", [s["screen"] for s in ours],
                         [s["screen"] for s in peer])
            common.ratio(f"{harness}: exec to load event, program / MiniBrowser", [s["load"] for s in ours],
                         [s["load"] for s in peer])
            common.ratio(f"{harness}: UI process CPU at {ours_what}, program / MiniBrowser's first screen",
                         [s["cpu"] for s in ours], [s["cpu"] for s in peer])
        print(f"load over the runs: median {common.median(loads):.1f} (min {min(loads):.1f}, max {max(loads):.1f});"
              f" a figure is quiet only where the load stayed under 2")
        print(f"end: {common.full_load_text()}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
        if world:
            common.clear_session()
            world.stdin.close()
            world.wait(timeout=30)


if __name__ == "__main__":
    main()
