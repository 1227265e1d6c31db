"""Compare `quorval` with its plain-Python peer (benchmarks/quorval_peer.py).

Run with the 3.9 interpreter from the repository root:

    PYENV_VERSION=3.9.18 python benchmarks/bench.py [--quick] [--rows TEXT] [--callgrind auto|on|off]
    PYENV_VERSION=3.9.18 python benchmarks/bench.py --memory [--count N] [--rows TEXT]

Both sides run in this one process on the same base classes (standin/, or what
QUORVAL_BUILD_DIR and the path put first), so the difference in a row is the
difference between the two implementations of the eight classes. The script
prints figures only and exits 0 once it has run; its last line lists the rows
that miss the speed targets, as information.
"""
import argparse
import gc
import itertools
import json
import math
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time as _time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = Path(os.environ.get("QUORVAL_BUILD_DIR", ROOT / "build")).resolve()
STANDIN = ROOT / "standin"
# Search order: the built module, the peer, then the stand-in base classes.
for _path in (STANDIN, HERE, BUILD):
    if str(_path) in sys.path:
        sys.path.remove(str(_path))
    sys.path.insert(0, str(_path))

from datetime import date, datetime, time, timezone  # noqa: E402

import quorval_peer  # noqa: E402
from qez_fields.fields import GeneralTimeField, IntField  # noqa: E402

try:
    import quorval
except ImportError as exc:  # not built yet: the quorval columns read n/a
    quorval = None
    QUORVAL_MISSING = f"{type(exc).__name__}: {exc}"
else:
    QUORVAL_MISSING = None

SEARCH_PATH = os.pathsep.join(str(p) for p in (BUILD, HERE, STANDIN))
ARGS = None

# ---------------------------------------------------------------------------
# Rows
#
# A row is one expression evaluated with local names from a setup namespace; the
# same expression runs against each side's classes. `direct` is the host or
# base-class work that the method body hands on, called straight, with its own
# namespace (the same for both sides), so that each side's own cost shows.

MAIN, PASS, SHAPE, ERROR, IMPORT = "main", "pass-through", "call shape", "binding error", "import"
RATIO_TARGET = 2.0  # peer/quorval on the pass-through, call-shape and to_db rows


class Row:
    def __init__(self, label, group, expr, setup, direct=None, catch=False, ratio2=False):
        self.label = label
        self.group = group
        self.expr = expr  # a call expression over the names that setup returns
        self.setup = setup  # setup(module) -> {local name: value} for one side
        self.direct = direct  # (expr, namespace) or None
        self.catch = catch  # the call raises TypeError, which the loop catches
        self.ratio2 = ratio2  # target: peer/quorval >= RATIO_TARGET
        # target: quorval's own time (less direct) at most half the peer's
        self.own_half = direct is not None


def build_rows():
    d = date(2022, 1, 8)
    t = time(12, 34, 56)
    stamp = 1641645296.0
    days = 19000
    utc = timezone.utc

    def ctor(name):
        return lambda m: {"C": getattr(m, name)}

    def date_field(m):
        return {"f": m.DateField(), "d": d, "n": days, "s": "20220108", "i": 12345, "x": "text"}

    def time_field(m):
        return {"f": m.TimeField(), "t": t, "s": "12:34:56", "x": "12:34:56"}

    def stamp_field(m):
        return {"f": m.TimestampField(tz=utc), "s": "2022-01-08 12:34:56", "v": stamp}

    def shape(m):
        f = m.TimeField()
        return {"f": f, "m": f.to_db, "T": m.TimeField, "x": "12:34:56", "bad": {1: 2},
                "kw": {"encoder": None}}

    def int_field(m):
        return {"f": m.Int64Field()}

    def int_direct(lo, hi, max_first=False):
        expr = "C(value_max=hi, value_min=lo)" if max_first else "C(value_min=lo, value_max=hi)"
        return (expr, {"C": IntField, "lo": lo, "hi": hi})

    g_date = GeneralTimeField("%Y%m%d", tz=utc)
    g_time = GeneralTimeField("%H:%M:%S", tz=None)
    g_stamp = GeneralTimeField(tz=utc)
    base_from_display = GeneralTimeField.from_display
    return [
        # The main path of each of the fourteen methods; constructors through the class.
        Row("Int64Field()", MAIN, "C()", ctor("Int64Field"),
            direct=int_direct(-9223372036854775808, 9223372036854775807)),
        Row("UInt64Field()", MAIN, "C()", ctor("UInt64Field"),
            direct=int_direct(0, 18446744073709551615)),
        Row("Int32Field()", MAIN, "C()", ctor("Int32Field"),
            direct=int_direct(-2147483648, 2147483647)),
        Row("UInt32Field()", MAIN, "C()", ctor("UInt32Field"),
            direct=int_direct(0, 4294967295, max_first=True)),
        Row("DateField()", MAIN, "C()", ctor("DateField"),
            direct=("C(fmt, tz=utc)", {"C": GeneralTimeField, "fmt": "%Y%m%d", "utc": utc})),
        Row("DateField.from_db(int)", MAIN, "f.from_db(n)", date_field,
            direct=("b(v).date()", {"b": base_from_display.__get__(g_date), "v": days * 86400.0})),
        Row("DateField.to_db(date)", MAIN, "f.to_db(d)", date_field, ratio2=True),
        Row("DateField.from_display(str)", MAIN, "f.from_display(s)", date_field,
            direct=("b(s).date()", {"b": base_from_display.__get__(g_date), "s": "20220108"})),
        Row("DateField.to_display(date)", MAIN, "f.to_display(d)", date_field,
            direct=("d.strftime(fmt)", {"d": d, "fmt": "%Y%m%d"})),
        Row("TimeField()", MAIN, "C()", ctor("TimeField"),
            direct=("C(fmt, tz=None)", {"C": GeneralTimeField, "fmt": "%H:%M:%S"})),
        Row("TimeField.from_display(str)", MAIN, "f.from_display(s)", time_field,
            direct=("b(s).time()", {"b": base_from_display.__get__(g_time), "s": "12:34:56"})),
        Row("TimeField.to_db(time)", MAIN, "f.to_db(t)", time_field, ratio2=True),
        Row("TimestampField.from_display(str)", MAIN, "f.from_display(s)", stamp_field,
            direct=("p(s).timestamp()", {"p": g_stamp.parse_date, "s": "2022-01-08 12:34:56"})),
        Row("TimestampField.to_display(float)", MAIN, "f.to_display(v)", stamp_field,
            direct=("D.fromtimestamp(v, tz=utc).astimezone(tz).strftime(fmt)",
                    {"D": datetime, "v": stamp, "utc": utc, "tz": utc, "fmt": g_stamp.dt_format})),
        # Values of another type, passed on unconverted.
        Row("DateField.from_display(int)", PASS, "f.from_display(i)", date_field, ratio2=True),
        Row("DateField.to_display(str)", PASS, "f.to_display(x)", date_field, ratio2=True),
        Row("TimeField.to_db(str)", PASS, "f.to_db(x)", time_field, ratio2=True),
        # Ways of calling one cheap method (TimeField.to_db of a non-time).
        Row("bound method m(x)", SHAPE, "m(x)", shape, ratio2=True),
        Row("method call obj.m(x)", SHAPE, "f.to_db(x)", shape, ratio2=True),
        Row("class attribute Cls.m(obj, x)", SHAPE, "T.to_db(f, x)", shape, ratio2=True),
        Row("keyword obj.m(x, encoder=None)", SHAPE, "f.to_db(x, encoder=None)", shape,
            ratio2=True),
        Row("keyword dict obj.m(x, **kw)", SHAPE, "f.to_db(x, **kw)", shape, ratio2=True),
        # Each kind of binding TypeError, caught in the loop.
        Row("err positional-only as keyword", ERROR, "f.to_db(x, runtime_value=1)", shape,
            catch=True),
        Row("err unexpected keyword", ERROR, "f.to_db(x, other=1)", shape, catch=True),
        Row("err multiple values", ERROR, "f.to_db(x, None, None, encoder=None)", shape,
            catch=True),
        Row("err missing argument", ERROR, "f.to_db()", shape, catch=True),
        Row("err too many (from..to)", ERROR, "f.to_db(x, None, None, None)", shape, catch=True),
        Row("err too many (exact)", ERROR, "f.__init__(1)", int_field, catch=True),
        Row("err keywords must be strings", ERROR, "f.to_db(x, **bad)", shape, catch=True),
    ]


def selected_rows():
    rows = build_rows()
    if ARGS is not None and ARGS.rows:
        wanted = [w.strip().lower() for w in ARGS.rows.split(",") if w.strip()]
        rows = [r for r in rows if any(w in r.label.lower() for w in wanted)]
    return rows


def sides_of(row):
    """(side name, namespace) for quorval (when built) and the peer."""
    out = []
    if quorval is not None:
        out.append(("quorval", row.setup(quorval)))
    out.append(("peer", row.setup(quorval_peer)))
    return out


# ---------------------------------------------------------------------------
# Loops


def make_loop(expr, catch, unroll, label, names):
    """A function run(loops, ns) that evaluates `expr` loops * unroll times and
    returns the elapsed perf_counter_ns. As in timeit, the setup names become
    locals of the generated function, and the call is written out `unroll`
    times in the loop body so that the loop's own cost is spread thin."""
    stmt = f"try:\n    {expr}\nexcept TypeError:\n    pass\n" if catch else f"{expr}\n"
    src = ["def inner(_it, _ns, _timer):"]
    src += [f"    {n} = _ns[{n!r}]" for n in names]
    src.append("    _t0 = _timer()")
    src.append("    for _ in _it:")
    src.append(textwrap.indent(stmt * unroll, "        ").rstrip())
    src.append("    return _timer() - _t0")
    scope = {}
    exec(compile("\n".join(src) + "\n", f"<bench {label}>", "exec"), scope)
    inner = scope["inner"]

    def run(loops, ns):
        return inner(itertools.repeat(None, loops), ns, _time.perf_counter_ns)

    return run


class Timed:
    """One measured side of a row: its loop and its namespace."""

    UNROLL = 10

    def __init__(self, expr, ns, catch, label):
        self.run = make_loop(expr, catch, self.UNROLL, label, ns)
        self.ns = ns

    def ns_per_call(self, loops):
        return self.run(loops, self.ns) / (loops * self.UNROLL)


def calibrate(timed, target_ns):
    """Loops that make one repeat last about target_ns (this also warms the side up)."""
    loops = 1
    while True:
        elapsed = timed.run(loops, timed.ns)
        if elapsed >= target_ns / 5 or loops >= 1 << 26:
            return max(1, int(loops * target_ns / max(elapsed, 1)))
        loops *= 4


def time_rounds(sides, repeats, target_ns):
    """Per-round ns per call of each side. Every round measures each side once,
    back to back, with the order rotating from round to round, so that a slow
    stretch of the machine falls on all sides alike."""
    loops = max(calibrate(s, target_ns) for s in sides)
    samples = [[] for _ in sides]
    order = list(range(len(sides)))
    gc_was = gc.isenabled()
    gc.disable()  # as timeit does: no collector pauses inside a repeat
    try:
        for _ in range(repeats):
            for i in order:
                samples[i].append(sides[i].ns_per_call(loops))
            order = order[1:] + order[:1]
    finally:
        if gc_was:
            gc.enable()
    return samples


class Figures:
    """Medians of one row. The two ratios are medians of the per-round ratios
    (each round's sides ran back to back), which load drifts disturb less than
    a ratio of the overall medians would."""

    def __init__(self, q, p, d):
        self.q = statistics.median(q) if q else None
        self.p = statistics.median(p) if p else None
        self.d = statistics.median(d) if d else None
        self.ratio = self.own_ratio = None
        if q and p:
            self.ratio = statistics.median(b / a for a, b in zip(q, p))
            if d:
                self.own_ratio = statistics.median(
                    _own_ratio(a - c, b - c) for a, b, c in zip(q, p, d))


def _own_ratio(q_own, p_own):
    if q_own <= 0:
        return math.inf if p_own > 0 else 0.0
    return p_own / q_own


def evaluate(expr, ns):
    try:
        result = eval(expr, {}, dict(ns))
    except Exception as exc:  # the error rows compare the exception type
        return ("raised", type(exc).__name__)
    if type(result).__repr__ is object.__repr__:  # a new field: its type and state
        return ("ok", f"{type(result).__qualname__}({sorted(vars(result).items())!r})")
    return ("ok", repr(result))


def check_row(row, q_ns, p_ns):
    """A note when the two sides give different results (or kinds of error)."""
    rq, rp = evaluate(row.expr, q_ns), evaluate(row.expr, p_ns)
    if row.catch:
        if rq != ("raised", "TypeError") or rp != ("raised", "TypeError"):
            return f"expected TypeError: quorval {rq}, peer {rp}"
    elif rq != rp:
        return f"results differ: quorval {rq}, peer {rp}"
    return None


# ---------------------------------------------------------------------------
# Import row: a fresh interpreter per sample


# What both modules import before their own classes can be made.
IMPORT_DEPENDENCIES = "datetime, typing, qez_fields.fields"


def time_import(repeats):
    """Two figures from fresh interpreters, sampled alternately: the wall time
    of the whole `python -c "import quorval"` run against the peer's, with a
    bare interpreter start as the direct figure; and the time of the import
    statement alone, timed inside an interpreter that has already imported
    the modules both sides depend on. Bytecode is cached (in a temporary
    folder) so that the peer and the stand-in are not compiled anew."""
    names = {"peer": "quorval_peer"}
    if quorval is not None:
        names = {"quorval": quorval.__name__, **names}
    runs = {k: f"import {name}" for k, name in names.items()}
    runs["bare"] = "pass"
    statements = {
        k: (f"import {IMPORT_DEPENDENCIES}, time as t; s = t.perf_counter_ns(); "
            f"import {name}; print(t.perf_counter_ns() - s)")
        for k, name in names.items()
    }
    with tempfile.TemporaryDirectory(prefix="quorval-pyc-") as pyc:
        env = dict(os.environ, PYTHONPATH=SEARCH_PATH, PYTHONPYCACHEPREFIX=pyc)
        env.pop("PYTHONDONTWRITEBYTECODE", None)

        def run(code):
            t0 = _time.perf_counter_ns()
            subprocess.run([sys.executable, "-c", code], env=env, check=True)
            return _time.perf_counter_ns() - t0

        def statement(code):
            out = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                                 capture_output=True, text=True).stdout
            return int(out.split()[-1])

        jobs = [(k, run, code, "run") for k, code in runs.items()]
        jobs += [(k, statement, code, "statement") for k, code in statements.items()]
        for _, measure, code, _ in jobs:  # writes the bytecode cache, warms the OS caches
            measure(code)
        samples = {(k, kind): [] for k, _, _, kind in jobs}
        for _ in range(repeats):
            for k, measure, code, kind in jobs:
                samples[(k, kind)].append(measure(code))
            jobs = jobs[1:] + jobs[:1]
    return (Figures(samples.get(("quorval", "run")), samples[("peer", "run")],
                    samples[("bare", "run")]),
            Figures(samples.get(("quorval", "statement")), samples[("peer", "statement")], None))


# ---------------------------------------------------------------------------
# Instructions per call under callgrind
#
# The child (this script with --callgrind-child) runs under
# `valgrind --tool=callgrind --dump-before=getppid`: every os.getppid() call
# closes one profile part, whose "totals:" line holds the instructions executed
# since the previous part. For each row and side the child runs a warm-up (past
# the interpreter's per-code-object cache threshold of 1024 calls), then a loop
# of N calls and a loop of 2N calls, each between two os.getppid() calls. The second part
# less the first is exactly N calls' worth of work: start-up, the loop's set-up,
# the getppid call and the dump itself cancel out. An empty loop measured the
# same way gives the loop's own cost per iteration, which is subtracted.
# Instruction counts do not move with the machine's load.


def callgrind_child(count, out_path):
    labels = []
    # As in the timed rounds: no collector pass inside a counted loop, where
    # a full collection that falls into one of the two loops and not the
    # other would add its whole cost to one row's difference.
    gc.disable()

    def measure(label, expr, ns, catch=False):
        loop = make_loop(expr, catch, 1, label, ns)
        gc.collect()
        loop(max(1100, count), ns)
        for n in (count, 2 * count):
            labels.append([label, n])
            os.getppid()
            loop(n, ns)
        labels.append(["<gap>", 0])  # the next warm-up runs in a part of its own
        os.getppid()

    measure("<empty>", "None", {})
    for row in selected_rows():
        for side, ns in sides_of(row):
            measure(f"{row.label}\t{side}", row.expr, ns, row.catch)
        if row.direct is not None:
            measure(f"{row.label}\tdirect", row.direct[0], row.direct[1])
    Path(out_path).write_text(json.dumps(labels))


def run_callgrind(count, seed):
    """{row label: {side: instructions per call}}, or None and a reason, from
    one child interpreter with the string hash seed `seed`."""
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        return None, "valgrind is not on PATH"
    with tempfile.TemporaryDirectory(prefix="quorval-cg-") as tmp:
        labels_path = os.path.join(tmp, "labels.json")
        cmd = [valgrind, "--tool=callgrind", "--dump-before=getppid",
               "--dump-instr=no", "--dump-line=no", f"--callgrind-out-file={tmp}/cg.out.%p",
               sys.executable, str(Path(__file__).resolve()),
               "--callgrind-child", str(count), labels_path]
        if ARGS.rows:
            cmd += ["--rows", ARGS.rows]
        if ARGS.peer_twice:
            cmd.append("--peer-twice")
        env = dict(os.environ, PYTHONHASHSEED=str(seed))
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True)
        if proc.returncode != 0 or not os.path.exists(labels_path):
            return None, f"callgrind run failed (exit {proc.returncode}): {proc.stderr[-600:]}"
        labels = json.loads(Path(labels_path).read_text())
        parts = {}
        for name in os.listdir(tmp):
            m = re.fullmatch(r"cg\.out\.\d+\.(\d+)", name)
            if m:
                found = re.search(r"^totals:\s+(\d+)", Path(tmp, name).read_text(), re.M)
                parts[int(m.group(1))] = int(found.group(1)) if found else None
    # Part 1 ends at the first getppid (start-up), so segment k is part k + 2.
    totals = {(label, n): parts.get(k + 2) for k, (label, n) in enumerate(labels)}
    per_iter = {}
    for label, n in totals:
        if n == count:
            a, b = totals[(label, count)], totals.get((label, 2 * count))
            if a is not None and b is not None:
                per_iter[label] = (b - a) / count
    empty = per_iter.pop("<empty>", 0.0)
    result = {}
    for label, value in per_iter.items():
        row, side = label.split("\t")
        result.setdefault(row, {})[side] = value - empty
    return result, None


# ---------------------------------------------------------------------------
# Memory mode


def peak_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def memory_mode(count):
    print(f"memory: each row called {count:,} times per side after a warm-up of 10,000 calls; "
          "gc.collect() before each reading; blocks = sys.getallocatedblocks(), "
          "peak RSS = ru_maxrss (KiB)")
    header = (f"{'row':<34} {'side':<8} {'blocks before':>13} {'after':>9} {'delta':>7}"
              f" {'peak RSS before':>15} {'after':>8}")
    print(header)
    print("-" * len(header))
    grew = []
    group = None
    for row in selected_rows():
        if row.group != group:
            group = row.group
            print(f"[{group}]")
        for side, ns in sides_of(row):
            loop = make_loop(row.expr, row.catch, 1, row.label, ns)
            loop(10_000, ns)
            gc.collect()
            blocks0, rss0 = sys.getallocatedblocks(), peak_rss_kib()
            loop(count, ns)
            gc.collect()
            blocks1, rss1 = sys.getallocatedblocks(), peak_rss_kib()
            print(f"{row.label:<34} {side:<8} {blocks0:>13} {blocks1:>9} {blocks1 - blocks0:>+7}"
                  f" {rss0:>15} {rss1:>8}")
            # A few blocks either way are the interpreter's caches; a leak grows
            # with the count (a million calls leaking one block each: +1000000).
            if side == "quorval" and (blocks1 - blocks0 > 100 or rss1 - rss0 > 1024):
                grew.append(row.label)
    print()
    if quorval is None:
        print("memory: quorval not built; peer figures only")
    elif grew:
        print("memory: grew with the count (quorval): " + ", ".join(grew))
    else:
        print("memory: no quorval row grew with the count")


# ---------------------------------------------------------------------------
# Table


def fmt(value, width):
    if value is None:
        return f"{'n/a':>{width}}"
    if abs(value) >= 100_000:
        return f"{value:>{width}.0f}"
    return f"{value:>{width}.1f}"


def fmt_ratio(value, width):
    if value is None:
        return f"{'-':>{width}}"
    if math.isinf(value):
        return f"{'inf':>{width}}"
    return f"{value:>{width}.2f}"


COLUMNS = (f"{'row':<34} {'quorval':>10} {'peer':>10} {'peer/q':>7} {'direct':>10}"
           f" {'q own':>9} {'p own':>9} {'own p/q':>8}")


def print_row(label, fig):
    q_own = None if fig.q is None or fig.d is None else fig.q - fig.d
    p_own = None if fig.p is None or fig.d is None else fig.p - fig.d
    print(f"{label:<34} {fmt(fig.q, 10)} {fmt(fig.p, 10)} {fmt_ratio(fig.ratio, 7)}"
          f" {fmt(fig.d, 10)} {fmt(q_own, 9)} {fmt(p_own, 9)} {fmt_ratio(fig.own_ratio, 8)}")


def misses(row, fig, unit="ns"):
    """The targets that a row misses, as text (none when quorval is not built)."""
    out = []
    if fig.q is None:
        return out
    if fig.ratio < 1.0:
        out.append(f"slower than peer, peer/q {fig.ratio:.2f}")
    if row is not None and row.ratio2 and fig.ratio < RATIO_TARGET:
        out.append(f"peer/q {fig.ratio:.2f} < {RATIO_TARGET}")
    if row is not None and row.own_half and fig.own_ratio < 2.0:
        out.append(f"own p/q {fig.own_ratio:.2f} < 2 (q own {fig.q - fig.d:.0f} {unit}, "
                   f"p own {fig.p - fig.d:.0f} {unit})")
    return out


def timing_mode():
    quick = ARGS.quick
    repeats, target_ns = (5, 10_000_000) if quick else (41, 10_000_000)
    print(f"quorval vs the plain-Python peer, CPython {sys.version.split()[0]}, "
          f"{'quick' if quick else 'full'} run: ns per call, median of {repeats} alternating "
          f"repeats of ~{target_ns // 1_000_000} ms")
    if QUORVAL_MISSING:
        print(f"quorval is not importable from {BUILD} ({QUORVAL_MISSING}): its columns read n/a")
    elif ARGS.peer_twice:
        print("--peer-twice: the quorval column is the peer again (ratios should read ~1.00)")
    print("direct: the host or base-class work that the body hands on, called straight; "
          "own = side - direct; ratios: medians of the per-round ratios")
    print()
    print(COLUMNS)
    print("-" * len(COLUMNS))
    results, notes, group = [], [], None
    for row in selected_rows():
        if row.group != group:
            group = row.group
            print(f"[{group}]")
        sides = sides_of(row)
        if len(sides) == 2:
            note = check_row(row, sides[0][1], sides[1][1])
            if note:
                notes.append(f"{row.label}: {note}")
        timed = [Timed(row.expr, ns, row.catch, row.label) for _, ns in sides]
        if row.direct is not None:
            timed.append(Timed(row.direct[0], row.direct[1], False, row.label))
        samples = time_rounds(timed, repeats, target_ns)
        if quorval is None:
            samples.insert(0, None)
        fig = Figures(samples[0], samples[1], samples[2] if row.direct is not None else None)
        print_row(row.label, fig)
        results.append((row.label, row, fig))
    if not ARGS.rows or "import" in ARGS.rows.lower():
        print(f"[{IMPORT}]")
        run, statement = time_import(5 if quick else 15)
        print_row("import (fresh interpreter)", run)
        print(f"{'':<34} (direct here: a bare interpreter start, python -c pass)")
        print_row("import statement alone", statement)
        print(f"{'':<34} (in a fresh interpreter, after: import {IMPORT_DEPENDENCIES})")
        results.append(("import", None, run))
        results.append(("import statement alone", None, statement))
    for note in notes:
        print("check: " + note)

    counted = None
    if ARGS.callgrind == "on" or (ARGS.callgrind == "auto" and shutil.which("valgrind")):
        counted = print_callgrind(200 if quick else 1000)
    elif ARGS.callgrind == "auto":
        print("\ninstructions per call: skipped (valgrind is not on PATH)")

    print()
    if quorval is None:
        print("targets: not checked (quorval is not built)")
        return
    if counted:
        # The same targets read on instruction counts, which the machine's load
        # does not move: on the rows dominated by strptime/strftime the wall-time
        # "own" figures are differences of large, noisy numbers.
        missed = [f"{label} ({m})" for label, row, fig in counted
                  for m in misses(row, fig, "instructions")]
        print(f"by instructions, targets missed ({len(missed)}): " + ("; ".join(missed) or "none"))
    missed = [f"{label} ({m})" for label, row, fig in results for m in misses(row, fig)]
    print(f"by time, targets missed ({len(missed)}): " + ("; ".join(missed) or "none"))


# The hash seeds of the callgrind children. The host's type attribute cache
# and its dictionaries place entries by string hash, so one seed can make a
# lookup on one side miss on every call and not on the other: a few hundred
# instructions on a row. The medians over several seeds do not hang on one
# such placement.
CALLGRIND_SEEDS = (0, 1, 2)


def print_callgrind(count):
    print(f"\ninstructions per call (callgrind; N={count} and 2N calls per side, "
          "difference / N, empty loop subtracted; medians over the hash seeds "
          f"{', '.join(map(str, CALLGRIND_SEEDS))})")
    results = []
    for seed in CALLGRIND_SEEDS:
        result, error = run_callgrind(count, seed)
        if error:
            print("  " + error)
            return None
        results.append(result)
    print(COLUMNS)
    print("-" * len(COLUMNS))
    group, counted = None, []
    for row in selected_rows():
        if row.group != group:
            group = row.group
            print(f"[{group}]")

        def per_seed(side):
            values = [r.get(row.label, {}).get(side) for r in results]
            return None if None in values else values

        fig = Figures(per_seed("quorval"), per_seed("peer"), per_seed("direct"))
        print_row(row.label, fig)
        counted.append((row.label, row, fig))
    return counted


def main():
    global ARGS, quorval, QUORVAL_MISSING
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a short run (fewer, shorter repeats)")
    parser.add_argument("--memory", action="store_true",
                        help="call each row --count times per side and print allocated blocks "
                             "and peak RSS before and after")
    parser.add_argument("--count", type=int, default=1_000_000,
                        help="calls per row and side in --memory mode (default 1000000)")
    parser.add_argument("--callgrind", choices=("auto", "on", "off"), default="auto",
                        help="instructions per call under valgrind's callgrind "
                             "(auto: when valgrind is on PATH)")
    parser.add_argument("--rows", default="",
                        help="only the rows whose label contains one of these comma-separated "
                             "texts (case-insensitive; 'import' selects the import row)")
    parser.add_argument("--peer-twice", action="store_true",
                        help="measure the peer against itself, a check of the method")
    parser.add_argument("--callgrind-child", nargs=2, metavar=("N", "OUT"), help=argparse.SUPPRESS)
    ARGS = parser.parse_args()
    if ARGS.peer_twice:
        quorval, QUORVAL_MISSING = quorval_peer, None
    if ARGS.callgrind_child:
        callgrind_child(int(ARGS.callgrind_child[0]), ARGS.callgrind_child[1])
    elif ARGS.memory:
        memory_mode(ARGS.count)
    else:
        timing_mode()
    return 0


if __name__ == "__main__":
    sys.exit(main())
