#!/usr/bin/env python3
"""Mutation testing of one native area: makes one-line changes of the area's sources by regular
rules (an operator or a condition turned round, a constant moved by one, a statement left out),
runs a random sample of them against the area's own test program, and lists the changes no test
noticed.

    python3 scripts/mutate-native.py AREA [--sample N] [--seed S] [--since REV] [--files GLOB...]
                                          [--run CMD] [--build-dir DIR] [--list]

AREA is a folder under src/ (loopback, plim, aitools, ...). By default the test program is
build/DIR/tests/AREA/AREA_tests, rebuilt with ninja for every change; --run gives another command
(run in the build folder). --since REV takes only the lines changed since REV. A change that does
not compile, or that nothing the tests are built from includes, counts as neither caught nor
missed. The seed is printed, so a run can be repeated.

A line that holds `mutate: skip` (a log line, a defensive branch nothing reaches) is left alone;
say why beside it.
"""
import argparse
import fnmatch
import os
import random
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each rule: a pattern and what it becomes; a line gives one change per place a rule matches.
# Binary operators only where they stand between spaces, as the formatter writes them (template
# brackets and unary signs do not).
RULES = [
    (r" == ", " != "),
    (r" != ", " == "),
    (r" <= ", " < "),
    (r" >= ", " > "),
    (r" < ", " <= "),
    (r" > ", " >= "),
    (r" && ", " || "),
    (r" \|\| ", " && "),
    (r" \+ ", " - "),
    (r" - ", " + "),
    (r" \* ", " / "),
    (r" \+= ", " -= "),
    (r" -= ", " += "),
    (r"\+\+", "--"),
    (r"\btrue\b", "false"),
    (r"\bfalse\b", "true"),
    (r"\bbreak;", "continue;"),
    (r"\bcontinue;", "break;"),
    (r"\bif \((.*)\)(\s*\{?\s*)$", r"if (!(\1))\2"),
    (r"\bif \((.*)\) (return|continue|break)\b", r"if (!(\1)) \2"),
    (r"\bwhile \((.*)\)(\s*\{?\s*)$", r"while (!(\1))\2"),
    (r"(?<![\w.])(\d+)(?![\w.'])", "NUMBER+1"),
    (r"(?<![\w.])(\d+)(?![\w.'])", "NUMBER-1"),
    (r"(?<![\w.])([1-9]\d*)(?![\w.'])", "0"),
]
# A whole statement left out: a call, or an assignment to something that already exists (not a
# declaration, which would not build without it).
KEYWORDS = r"(?:if|for|while|switch|return|case|default|break|continue|using|static_assert|else|do|auto|const)\b"
DELETABLE = re.compile(r"^\s*(?!" + KEYWORDS + r")[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*(?:\[[^\]]*\])?"
                       r"\s*(?:=(?!=)|\+=|-=|\(|\.|->).*;\s*$")
# Lines no change is made on: comments, includes, declarations of what a file holds, logs.
SKIP = re.compile(r"^\s*(//|/\*|\*|#|namespace\b|template\b|static_assert\b|using\b|\}|\{)|mutate: skip"
                  r"|\bLOG_|log::|\bstd::format\b|\"|\)( const)? = 0;|\boverride\b")


def changed_lines(path, since):
    if not since:
        return None
    diff = subprocess.run(["git", "diff", "-U0", since, "--", path], cwd=HERE, capture_output=True,
                          text=True, check=True).stdout
    lines = set()
    for m in re.finditer(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", diff, re.M):
        start, count = int(m.group(1)), int(m.group(2) or "1")
        lines.update(range(start, start + count))
    return lines


def mutants_of(path, since):
    wanted = changed_lines(path, since)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    in_comment = False
    for n, line in enumerate(lines, 1):
        if "/*" in line and "*/" not in line:
            in_comment = True
        if in_comment:
            if "*/" in line:
                in_comment = False
            continue
        if wanted is not None and n not in wanted:
            continue
        if SKIP.search(line):
            continue
        code = line.split("//")[0]
        seen = set()
        for pattern, replacement in RULES:
            for m in re.finditer(pattern, code):
                if replacement.startswith("NUMBER"):
                    value = int(m.group(1)) + (1 if replacement.endswith("+1") else -1)
                    if value < 0:
                        continue
                    new = code[:m.start()] + str(value) + code[m.end():]
                else:
                    new = code[:m.start()] + m.expand(replacement) + code[m.end():]
                if new != code and new not in seen:
                    seen.add(new)
                    yield (path, n, line, new)
        if path.endswith(".cpp") and DELETABLE.match(code) and code.count("(") == code.count(")"):
            yield (path, n, line, re.sub(r"\S.*", "/* left out */;", code, count=1))


def run(cmd, cwd, timeout):
    proc = subprocess.Popen(cmd, cwd=cwd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return "timeout", ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("area")
    parser.add_argument("--sample", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--since", default=None)
    parser.add_argument("--files", nargs="*", default=None, help="globs under src/AREA (default: every .cpp and .hpp)")
    parser.add_argument("--run", default=None, help="the test command, run in the build folder")
    parser.add_argument("--target", default=None, help="the ninja target to rebuild (default AREA_tests)")
    parser.add_argument("--build-dir", default=os.path.join(HERE, "build", "test"))
    parser.add_argument("--timeout", type=int, default=None,
                        help="seconds a changed run may take (default: five times the unchanged run, at least 60)")
    parser.add_argument("--list", action="store_true", help="print the sampled changes and stop")
    args = parser.parse_args()

    folder = os.path.join(HERE, "src", args.area)
    if not os.path.isdir(folder):
        sys.exit(f"no area src/{args.area}")
    globs = args.files or ["*.cpp", "*.hpp"]
    sources = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                     if any(fnmatch.fnmatch(name, g) for g in globs))
    target = args.target or f"{args.area}_tests"
    test = args.run or f"./tests/{args.area}/{args.area}_tests --gtest_brief=1"
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)

    everything = [m for path in sources for m in mutants_of(path, args.since)]
    rng = random.Random(seed)
    sample = rng.sample(everything, min(args.sample, len(everything)))
    print(f"{args.area}: {len(everything)} changes in {len(sources)} files; {len(sample)} sampled (seed {seed})")
    if args.list:
        for path, n, old, new in sample:
            print(f"{os.path.relpath(path, HERE)}:{n}: {old.strip()}  =>  {new.strip()}")
        return 0

    # A stop from outside ends the run as an error would: the changed file is put back.
    def stop(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, stop)

    build = f"ninja -C {args.build_dir} {target}"
    code, out = run(build, HERE, 3600)
    if code != 0:
        sys.exit(f"the area does not build unchanged:\n{out[-3000:]}")
    started = time.monotonic()
    code, out = run(test, args.build_dir, 3600)
    if code != 0:
        sys.exit(f"the tests fail unchanged:\n{out[-3000:]}")
    # A change that makes the tests hang is caught when they take far longer than unchanged.
    limit = args.timeout or max(60, int(5 * (time.monotonic() - started)))
    print(f"unchanged tests: {time.monotonic() - started:.0f} s; a changed run may take {limit} s", flush=True)

    caught, missed, broken = [], [], []
    for i, (path, n, old, new) in enumerate(sample, 1):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        comment = old[len(old.split("//")[0]):]
        lines[n - 1] = new + comment
        label = f"{os.path.relpath(path, HERE)}:{n}: {old.strip()}  =>  {new.strip()}"
        started = time.monotonic()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            code, out = run(build, HERE, 3600)
            if code != 0:
                broken.append(label)
                verdict = "does not build"
            elif "no work to do" in out:
                # Nothing the tests are built from includes the changed file.
                broken.append(label)
                verdict = "not in the tests"
            else:
                code, _ = run(test, args.build_dir, limit)
                if code == 0:
                    missed.append(label)
                    verdict = "MISSED"
                else:
                    caught.append(label)
                    verdict = "caught" if code != "timeout" else "caught (timed out)"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        print(f"[{i}/{len(sample)}] {verdict:16} {label} ({time.monotonic() - started:.0f} s)", flush=True)

    run(build, HERE, 3600)  # leave the build as the sources are
    counted = len(caught) + len(missed)
    print(f"\n{args.area}: {len(missed)} of {counted} changes unnoticed, {len(broken)} did not build (seed {seed})")
    for label in missed:
        print(f"  missed: {label}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
