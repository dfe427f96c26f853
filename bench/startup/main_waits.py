#!/usr/bin/env python3
"""Where one start's main thread waits: the program started directly (as bench_direct.py does,
on a copy of a home after a first start) under strace, to the page's first screen. Prints when
the start reached a few calls (calls_shim.c: the single-instance decision, the keyring read's
first and last steps, g_application_run, the main window) and every wait of the main thread over
20 ms and every stretch over 100 ms between its traced calls (work, or waits strace does not
see: page faults, a processor not given), each from exec. Tracing stretches every figure.

  tests/shell/private_session.sh --display \
      python3 -u bench/startup/main_waits.py build/release/src/main/merovant-vistrel
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_direct as direct  # noqa: E402
import bench_startup as common  # noqa: E402

TRACED = "memfd_create,connect,clone3,futex,poll,ppoll,wait4,execve,epoll_wait,openat"
WAIT_MS = 20
WORK_MS = 100
LINE = re.compile(r"^(\d+) (\d+):(\d+):(\d+\.\d+) (.*?)(?: <(\d+\.\d+)>)?$")


def seconds_of_day(ms):
    t = time.localtime(ms / 1000)
    return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + (ms / 1000) % 1


def main_thread_events(trace, t0):
    """(start ms, duration ms, call) of the main thread's calls, from exec."""
    base = seconds_of_day(t0)
    lines = open(trace).read().splitlines()
    main = lines[0].split()[0]
    events, pending = [], None
    for line in lines:
        m = LINE.match(line)
        if not m or m.group(1) != main:
            continue
        at = ((int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))) - base) * 1000
        call, duration = m.group(5), float(m.group(6) or 0) * 1000
        if call.endswith("<unfinished ...>"):
            pending = (at, call)
            continue
        if call.startswith("<...") and pending:
            events.append((pending[0], duration, pending[1].replace("<unfinished ...>", call)))
            pending = None
        elif not call.startswith("<..."):
            events.append((at, duration, call))
    return main, events


def connected(call, ends):
    """Notes what a descriptor of the main thread was connected to, from its connect call."""
    m = re.match(r'connect\((\d+), \{sa_family=AF_UNIX, sun_path=@?"([^"]+)"', call)
    if m and "= -1" not in call:
        ends[m.group(1)] = os.path.basename(m.group(2))


def describe(call, ends):
    m = re.match(r"poll\(\[\{fd=(\d+), events=POLLIN\}\], 1, (-?\d+)", call)
    if m:
        what = ends.get(m.group(1), "?")
        return f"poll on fd {m.group(1)} alone ({what}), timeout {m.group(2)}"
    if call.startswith("poll(") and call.count("fd=") > 1:
        return f"main loop poll on {call.count('fd=')} descriptors"
    m = re.match(r"futex\(\S+, (\S+), (\d+)", call)
    if m:
        # A shared (not private) wait on a thread's id is a join.
        joined = f" (joining thread {m.group(2)})" if m.group(1).startswith("FUTEX_WAIT_BITSET|") else ""
        return f"futex {m.group(1)} {m.group(2)}{joined}"
    return call[:100]


def main():
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="vistrel-main-waits-")
    try:
        calls_shim = os.path.join(root, "calls_shim.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", calls_shim, os.path.join(HERE, "calls_shim.c")],
                       check=True)
        shims = direct.build_shim(root) + ":" + calls_shim
        direct.page_copy(root, binary)
        template, template_env = direct.fresh_home(root)
        direct.direct_run([binary], template_env, shims)  # the first start, in the home copied below
        home = tempfile.mkdtemp(prefix="home-", dir=root)
        shutil.copytree(template, home, symlinks=True, dirs_exist_ok=True, ignore=direct.sockets)
        env = {k: v.replace(template, home) for k, v in template_env.items()}
        calls_file = os.path.join(root, "calls")
        env["VISTREL_CALLS_FILE"] = calls_file
        trace = os.path.join(root, "trace")
        load = common.load_text()
        t0 = time.time() * 1000
        r = direct.direct_run(["strace", "-f", "--seccomp-bpf", "-tt", "-T", "-o", trace, "-e", f"trace={TRACED}",
                               binary], env, shims)
        main, events = main_thread_events(trace, t0)
        ends = {}
        print(f"{os.path.relpath(binary)}, load {load} at the start; ms from exec (traced, so stretched)")
        print(f"first screen {r['screen']:.0f}, navigation start {r['navigation']:.0f}")
        for line in open(calls_file):
            at, pid, tid, what = line.split(" ", 3)
            if pid == main:
                print(f"  {float(at) - t0:8.1f}  {'main thread' if tid == pid else 'thread ' + tid}: {what.strip()}")
        print(f"main thread: waits over {WAIT_MS} ms, stretches over {WORK_MS} ms between traced calls")
        last_end = None
        for at, duration, call in events:
            if at > r["screen"]:
                break
            connected(call, ends)
            if last_end is not None and at - last_end > WORK_MS:
                print(f"  {last_end:8.1f}  {at - last_end:7.1f} ms between calls")
            if duration > WAIT_MS:
                print(f"  {at:8.1f}  {duration:7.1f} ms wait: {describe(call, ends)}")
            last_end = max(last_end or 0, at + duration)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
