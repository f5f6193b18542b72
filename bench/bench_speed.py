"""Wall times of knot_type and knot_size on fixed inputs, one line per case.

    python bench/bench_speed.py                     # every case
    python bench/bench_speed.py walk1000 walk10000  # only these
    python bench/bench_speed.py --list

Each figure is the median of --repeat runs (time.perf_counter). The cases that
can run for minutes or take much memory (walk20000, walk100000,
trefoil_knotsize) run each repeat in a child process, which reports its own
peak resident set (VmHWM); a child that outlives its timeout is killed and the case
reports "timeout" with the peak it had reached.
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

import morvane
from common import trefoil


def gauss_walk(points, seed):
    return np.cumsum(np.random.default_rng(seed).normal(size=(points, 3)), axis=0)


def unit_walk(points, seed):
    steps = np.random.default_rng(seed).normal(size=(points, 3))
    return np.cumsum(steps / np.linalg.norm(steps, axis=1, keepdims=True), axis=0)


def walks(points, count):
    # Seeds derived from the length, so that each case always sees the same chains.
    return np.stack([gauss_walk(points, points + k) for k in range(count)])


def timed(function, repeat):
    """(median, least) of repeat wall times, and the last result. On a shared
    machine single calls swing by several times; the least is the steadier
    figure for comparing two builds."""
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times), result


def median_time(function, repeat):
    median, _, result = timed(function, repeat)
    return median, result


def knotted(types):
    return sum(1 for kind in types if kind != "1")


def short(kind, width=24):
    return kind if len(kind) <= width else f"{kind[:width]}...({len(kind)} chars)"


# ------------------------------------------------------------ child processes

def child_inputs(name):
    if name in ("walk20000", "walk100000"):
        points = int(name.removeprefix("walk"))
        chain = gauss_walk(points, points)
        return lambda: morvane.knot_type(chain, "ring", 1)
    if name.startswith("trefoil_knotsize"):
        points = int(name.removeprefix("trefoil_knotsize"))
        chain = trefoil(points)
        return lambda: morvane.knot_size(chain, "ring", 1)
    raise ValueError(name)


def child_main(name):
    function = child_inputs(name)
    # VmHWM, not getrusage: ru_maxrss survives exec, so a child forked from a
    # big parent would start with the parent's peak.
    before = peak_of(os.getpid())
    start = time.perf_counter()
    result = function()
    seconds = time.perf_counter() - start
    peak = peak_of(os.getpid())
    if isinstance(result, tuple):
        summary = {"types": [short(kind) for kind in result[0]], "cores": result[1]}
    else:
        summary = {"types": [short(kind) for kind in result]}
    print(json.dumps({"seconds": seconds, "peak_kb": peak, "before_kb": before, **summary}))


def peak_of(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def in_child(name, timeout):
    """One run of a case in a fresh interpreter: its answer, or None on timeout."""
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", name],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.perf_counter() + timeout
    peak = None
    while process.poll() is None and time.perf_counter() < deadline:
        peak = peak_of(process.pid) or peak
        time.sleep(0.05)
    if process.poll() is None:
        peak = peak_of(process.pid) or peak
        process.kill()
        process.communicate()
        return {"timeout": True, "peak_kb": peak}
    out, err = process.communicate()
    if process.returncode != 0:
        return {"error": f"exit status {process.returncode}: {err.strip().splitlines()[-1:] }"}
    return json.loads(out)


def child_case(name, repeat, timeout):
    runs = []
    for _ in range(repeat):
        run = in_child(name, timeout)
        runs.append(run)
        if "seconds" not in run:
            break
    peaks = [run["peak_kb"] for run in runs if run.get("peak_kb")]
    peak = f"peak RSS {max(peaks) / 1024:.0f} MB" if peaks else "peak RSS ?"
    last = runs[-1]
    if last.get("timeout"):
        return None, f"timeout after {timeout:g} s ({peak} when stopped)"
    if "error" in last:
        return None, last["error"]
    seconds = statistics.median(run["seconds"] for run in runs)
    before = max(run["before_kb"] for run in runs) / 1024
    detail = f"median {seconds:.3f} s of {len(runs)}, {peak} ({before:.0f} MB before the call)"
    return seconds, detail + f", type {last['types'][0]}" + (f", core {last['cores'][0]}" if "cores" in last else "")


# ------------------------------------------------------------ cases

def case_trefoil1000(options, memo):
    chain = trefoil(1000)
    seconds, least, types = timed(lambda: morvane.knot_type(chain, "ring", 1), max(options.repeat, 20))
    return f"threads=1 median {seconds * 1e3:.2f} ms, least {least * 1e3:.2f} ms, type {types[0]}"


def walk_case(points, count, options, memo):
    batch = walks(points, count)
    one, types = median_time(lambda: morvane.knot_type(batch, "ring", 1), options.repeat)
    every, _ = median_time(lambda: morvane.knot_type(batch, "ring"), options.repeat)
    memo[points] = one / count
    return (f"{count} rings, threads=1 {one / count * 1e3:.2f} ms/chain, all threads {every / count * 1e3:.2f} ms/chain "
            f"(x{one / every:.1f}), {knotted(types)}/{count} knotted")


def case_walk1000(options, memo):
    return walk_case(1000, 16, options, memo)


def case_walk10000(options, memo):
    line = walk_case(10000, 4, options, memo)
    if 1000 not in memo:
        walk_case(1000, 16, options, memo)
    return line + f"; per-chain time ratio walk10000/walk1000 = {memo[10000] / memo[1000]:.1f}"


def case_walk20000(options, memo):
    return "threads=1, own process: " + child_case("walk20000", options.repeat, options.timeout)[1]


def case_walk100000(options, memo):
    return "threads=1, own process: " + child_case("walk100000", options.repeat, options.timeout)[1]


def case_knotsize251(options, memo):
    batch = np.stack([unit_walk(251, seed) for seed in range(251000, 251010)])
    one, one_least, (types, cores) = timed(lambda: morvane.knot_size(batch, "ring", 1), options.repeat)
    every, every_least, _ = timed(lambda: morvane.knot_size(batch, "ring"), options.repeat)
    sizes = sorted(size for _, _, size in cores if size > 0)
    return (f"10 rings, threads=1 median {one * 1e3:.1f} ms, least {one_least * 1e3:.1f} ms; all threads median "
            f"{every * 1e3:.1f} ms, least {every_least * 1e3:.1f} ms; {knotted(types)}/10 knotted, core sizes {sizes}")


def case_trefoil_knotsize(options, memo):
    parts = []
    seconds = {}
    for points in (3000, 10000):
        seconds[points], detail = child_case(f"trefoil_knotsize{points}", options.repeat, options.knotsize_timeout)
        parts.append(f"{points} points: {detail}")
    if seconds[3000] and seconds[10000]:
        parts.append(f"ratio 10000/3000 = {seconds[10000] / seconds[3000]:.1f}")
    return "threads=1, own process; " + "; ".join(parts)


CASES = {name.removeprefix("case_"): function for name, function in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cases", nargs="*", metavar="case", help=f"any of {', '.join(CASES)} (default: all)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure; the median is shown (default 3)")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds each walk20000/walk100000 run may take (default 120)")
    parser.add_argument("--knotsize-timeout", type=float, default=60.0,
                        help="seconds each trefoil_knotsize run may take (default 60)")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        child_main(options.child)
        return 0
    if options.list:
        print("\n".join(CASES))
        return 0
    unknown = [name for name in options.cases if name not in CASES]
    if unknown:
        parser.error(f"unknown case {', '.join(unknown)}; cases are {', '.join(CASES)}")
    print(f"# {datetime.datetime.now().astimezone().isoformat(timespec='seconds')}, nproc {os.cpu_count()}, "
          f"{len(os.sched_getaffinity(0))} usable, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}; "
          f"python {platform.python_version()}, numpy {np.__version__}, {morvane.__file__}", flush=True)
    memo = {}
    for name in options.cases or CASES:
        start = time.perf_counter()
        line = CASES[name](options, memo)
        print(f"{name:<17} {line}   [{time.perf_counter() - start:.0f} s]", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
