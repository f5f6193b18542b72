"""Record what the knot analysis answers on a fixed corpus of chains, and check
a later build against that record, result by result.

    python bench/regression.py record bench/regression_baseline.json.gz
    python bench/regression.py compare bench/regression_baseline.json.gz [--quick] [--only knot/3_1]
    python bench/regression.py summary bench/regression_baseline.json.gz

The records kept, oldest first: regression_baseline.json.gz, made with the
code before any change of geometry or speed; regression_before_speed.json.gz,
made after the first geometry mends and before the first speed work;
regression_before_exact.json.gz, made just before the geometry became exact
(exact predicates, open chains closed before they are reduced); and
regression_exact.json.gz, made right after that change, the reference for
work that must leave every answer as it is.

The corpus (see `corpus`): random walks of Gaussian steps and of unit steps
(100-2,000 points, a few of 5,000-20,000), compact rings (unit-step walks
confined to a ball, Gaussian random polygons), sampled trefoils, figure-eights
and torus knots T(2,5), T(2,7), T(3,4) (random or noisy sampling, random
rotation and size), the real chains of tests/data with rotated copies, and
copies of some of these scaled by powers of two. Each chain is analysed as a
ring and as an open chain.

Every chain is made from its own `numpy.random.default_rng(seed)` (the seed and
the generator's parameters are written into the record, and `compare` rebuilds
the chains from the record, not from the corpus list below), so the record
alone says what was measured. Coordinates are random floating-point numbers:
no lattice, no exact symmetry, so that no answer hangs on a tie.

Per chain the record holds the knot type as ring and as open chain, the knotted
core (types and cores of `knot_size`) for chains of at most SIZE_LIMIT points,
and the points `kmt` keeps, as row indices into the input (a hash and a count
for chains longer than INDEX_LIMIT points). `compare` prints every difference
as chain id, what differs, old value, new value, and exits with status 1 if
there is any.
"""
import argparse
import collections
import datetime
import gzip
import hashlib
import json
import math
import multiprocessing
import os
import platform
import re
import sys
import time
from pathlib import Path

import numpy as np

import morvane

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
FORMAT = 1
SIZE_LIMIT = 600       # knot_size is recorded for chains up to this many points
INDEX_LIMIT = 2000     # kmt survivors are listed for chains up to this many points
TEXT_LIMIT = 4000      # longer type strings are kept as a hash, their length and head
CHAIN_TYPES = ("ring", "open")


# ---------------------------------------------------------------- chains

def rotation(rng):
    # Haar-random proper rotation: QR of a Gaussian matrix with the signs of
    # R's diagonal moved into Q.
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def unit_vectors(rng, count):
    v = rng.normal(size=(count, 3))
    return v / np.linalg.norm(v, axis=1, keepdims=True)


def gauss_walk(rng, n):
    return np.cumsum(rng.normal(size=(n, 3)), axis=0)


def unit_walk(rng, n):
    return np.cumsum(unit_vectors(rng, n), axis=0)


def confined_walk(rng, n, radius):
    # Unit steps in random directions; a step that would leave the ball is
    # drawn again. Dense globules of this kind are mostly knotted.
    points = np.empty((n, 3))
    x = rng.uniform(-0.5, 0.5, size=3) * radius
    steps = iter(())
    for i in range(n):
        while True:
            step = next(steps, None)
            if step is None:
                steps = iter(unit_vectors(rng, 64))
                continue
            y = x + step
            if y @ y <= radius * radius:
                break
        x = y
        points[i] = x
    return points


def gauss_ring(rng, n):
    # A Brownian bridge: the walk minus its drift ends where it started.
    walk = np.cumsum(rng.normal(size=(n, 3)), axis=0)
    return walk - (np.arange(1, n + 1)[:, None] / n) * walk[-1]


def trefoil(u):
    return np.stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)], axis=1)


def figure_eight(u):
    return np.stack([(2 + np.cos(2 * u)) * np.cos(3 * u), (2 + np.cos(2 * u)) * np.sin(3 * u), np.sin(4 * u)], axis=1)


def torus(p, q):
    def curve(u):
        r = 2 + np.cos(q * u)
        return np.stack([r * np.cos(p * u), r * np.sin(p * u), np.sin(q * u)], axis=1)
    return curve


CURVES = {"3_1": trefoil, "4_1": figure_eight, "5_1": torus(2, 5), "7_1": torus(2, 7), "8_19": torus(3, 4)}


def curve_length(knot):
    points = CURVES[knot](np.linspace(0, 2 * np.pi, 100_001))
    return float(np.linalg.norm(np.diff(points, axis=0), axis=1).sum())


def sampled_knot(rng, n, knot, sampling, noise, log10_scale):
    phase = rng.uniform(0, 2 * np.pi)
    if sampling == "random":
        u = phase + np.sort(rng.uniform(0, 2 * np.pi, size=n))
    else:
        u = phase + 2 * np.pi * np.arange(n) / n
    points = CURVES[knot](u)
    if noise > 0:
        # In units of the mean distance between samples: noise of a fixed
        # size would crumple a finely sampled curve into a dense ball.
        points = points + rng.normal(scale=noise * curve_length(knot) / n, size=points.shape)
    points = points @ rotation(rng).T
    return (points + rng.normal(size=3)) * 10.0 ** log10_scale


def real_chain(file_name):
    path = DATA / file_name
    frames = morvane.read_xyz(str(path)) if file_name.endswith(".xyz") else morvane.read_pdb(str(path), "ca")
    chain = np.asarray(frames[0], dtype=np.float64)
    filled = np.flatnonzero(~np.all(np.isnan(chain), axis=1))
    return chain[: filled[-1] + 1] if filled.size else chain[:0]


def make_chain(recipe):
    gen = recipe["gen"]
    if gen == "real":
        chain = real_chain(recipe["file"])
        if recipe.get("seed") is not None:
            rng = np.random.default_rng(recipe["seed"])
            centre = chain.mean(axis=0)
            chain = (chain - centre) @ rotation(rng).T + centre + rng.normal(scale=5.0, size=3)
        return np.ascontiguousarray(chain)
    if gen == "scaled":
        return make_chain(recipe["base"]) * 2.0 ** recipe["log2"]
    rng = np.random.default_rng(recipe["seed"])
    n = recipe["n"]
    if gen == "gauss_walk":
        return gauss_walk(rng, n)
    if gen == "unit_walk":
        return unit_walk(rng, n)
    if gen == "confined":
        return confined_walk(rng, n, recipe["c"] * n ** (1 / 3))
    if gen == "gauss_ring":
        return gauss_ring(rng, n)
    if gen == "knot":
        return sampled_knot(rng, n, recipe["knot"], recipe["sampling"], recipe["noise"], recipe["log10_scale"])
    raise ValueError(f"unknown generator {gen!r}")


def corpus():
    """The chains of a new record, as generator recipes."""
    recipes = []
    seeds = iter(range(1_000_000))

    def add(chain_id, category, **recipe):
        recipes.append({"id": chain_id, "cat": category, **recipe})

    small = [100, 120, 150, 180, 200, 250, 300, 350, 400, 450, 500, 550, 600]
    mid = [700, 800, 900, 1000, 1200, 1400, 1600, 1800, 2000]
    large = [(5000, 3), (10000, 2), (20000, 1)]
    for gen in ("gauss_walk", "unit_walk"):
        plan = [(n, 130) for n in small] + [(n, 60) for n in mid] + large
        for n, count in plan:
            for i in range(count):
                add(f"{gen}/n{n}/{i}", gen, gen=gen, n=n, seed=next(seeds))

    for n in [100, 150, 200, 300, 400, 500, 600, 800, 1000]:
        # Ball radius c * n^(1/3) (unit steps). Tighter balls above 600 points
        # leave hundreds of points after reduction and take seconds a chain.
        densities = (0.45, 0.55, 0.7) if n <= 600 else (0.55, 0.7, 0.85)
        for i in range(90):
            add(f"confined/n{n}/{i}", "compact", gen="confined", n=n, c=densities[i % len(densities)], seed=next(seeds))
        for i in range(90):
            add(f"gauss_ring/n{n}/{i}", "compact", gen="gauss_ring", n=n, seed=next(seeds))

    # Overall sizes from 0.01 to 100: no answer may depend on the units.
    scales = np.random.default_rng(7)
    modes = [("random", 0.0), ("even", 0.3), ("even", 1.0), ("random", 0.5)]
    for knot in CURVES:
        for n in [50, 75, 100, 150, 200, 300, 500, 750, 1000, 1500, 2000]:
            for sampling, noise in modes:
                for i in range(8):
                    add(f"knot/{knot}/n{n}/{sampling}{noise:g}/{i}", "knot", gen="knot", knot=knot, n=n,
                        sampling=sampling, noise=noise, log10_scale=round(float(scales.uniform(-2, 2)), 3),
                        seed=next(seeds))

    for file_name in ("3kzn_A.xyz", "4ypz_A.pdb", "3ulk_A.pdb"):
        add(f"real/{file_name}", "real", gen="real", file=file_name, seed=None)
        for i in range(4):
            add(f"real/{file_name}/rot{i}", "real", gen="real", file=file_name, seed=next(seeds))

    # Copies scaled by powers of two have exactly the same floating-point
    # significands; an answer that changes with the scale alone shows an
    # absolute tolerance somewhere.
    bases = [s for s in recipes if s["cat"] in ("gauss_walk", "unit_walk", "compact", "knot") and s.get("n", 0) <= 1000]
    picker = np.random.default_rng(99)
    for index in sorted(picker.choice(len(bases), size=150, replace=False)):
        base = {key: value for key, value in bases[index].items() if key not in ("id", "cat")}
        for log2 in (-40, -12, -3, 3, 12, 40):
            add(f"scaled/{bases[index]['id']}/2^{log2}", "scaled", gen="scaled", base=base, log2=log2, of=bases[index]["id"])
    return recipes


def chain_length(recipe):
    if recipe["gen"] == "scaled":
        return chain_length(recipe["base"])
    return recipe.get("n")


# ---------------------------------------------------------------- results

def digest(data):
    return hashlib.sha256(data).hexdigest()[:20]


def text_value(text):
    if len(text) <= TEXT_LIMIT:
        return text
    return {"sha256": digest(text.encode()), "len": len(text), "head": text[:60]}


def survivors(chain, reduced):
    """Row indices of `reduced` in `chain`, matched in order and exactly."""
    indices = []
    row = 0
    n = len(chain)
    for point in reduced:
        while row < n and not np.array_equal(chain[row], point):
            row += 1
        if row == n:
            return None
        indices.append(row)
        row += 1
    return indices


def kmt_value(chain, reduced, index_limit):
    reduced = np.asarray(reduced)
    indices = survivors(chain, reduced)
    if indices is None:
        return {"error": "rows are not a subsequence of the input", "count": len(reduced),
                "sha256": digest(np.ascontiguousarray(reduced, dtype=np.float64).tobytes())}
    if len(chain) <= index_limit:
        return indices
    return {"count": len(indices), "sha256": digest(np.asarray(indices, dtype=np.int64).tobytes())}


def call(function, *arguments):
    try:
        return function(*arguments)
    except Exception as error:  # a refusal is a result too
        return error


def kmt_job(chain, chain_type, index_limit):
    reduced = call(morvane.kmt, chain, chain_type)
    return f"error: {reduced!r}" if isinstance(reduced, Exception) else kmt_value(chain, reduced, index_limit)


def analyse(recipes, chains, limits, threads, log):
    """Results per chain, computed in one batch per chain length.

    kmt takes one chain and holds the interpreter lock, so its calls are
    spread over worker processes instead."""
    workers = threads or len(os.sched_getaffinity(0))
    if workers > 1:
        with multiprocessing.get_context("spawn").Pool(workers) as pool:
            return analyse_with(recipes, chains, limits, threads, log, pool, workers)
    return analyse_with(recipes, chains, limits, threads, log, None, 1)


def analyse_with(recipes, chains, limits, threads, log, pool, workers):
    results = [dict() for _ in recipes]
    timing = collections.Counter()
    groups = collections.defaultdict(list)
    for i, chain in enumerate(chains):
        groups[len(chain)].append(i)
    done = 0
    for n in sorted(groups):
        members = groups[n]
        batch = np.stack([chains[i] for i in members]) if n else np.zeros((len(members), 0, 3))
        for chain_type in CHAIN_TYPES:
            start = time.perf_counter()
            types = call(morvane.knot_type, batch, chain_type, threads)
            timing["knot_type"] += time.perf_counter() - start
            for k, i in enumerate(members):
                results[i].setdefault("type", {})[chain_type] = (
                    f"error: {types!r}" if isinstance(types, Exception) else text_value(types[k]))
            sized = [k for k, i in enumerate(members) if n <= limits["size"] or recipes[i]["cat"] == "real"]
            if sized:
                start = time.perf_counter()
                answer = call(morvane.knot_size, batch[sized], chain_type, threads)
                timing["knot_size"] += time.perf_counter() - start
                for j, k in enumerate(sized):
                    results[members[k]].setdefault("size", {})[chain_type] = (
                        f"error: {answer!r}" if isinstance(answer, Exception)
                        else [text_value(answer[0][j]), [int(v) for v in answer[1][j]]])
            start = time.perf_counter()
            jobs = [(batch[k], chain_type, limits["index"]) for k in range(len(members))]
            answers = pool.starmap(kmt_job, jobs, chunksize=max(1, len(jobs) // (4 * workers))) if pool \
                else [kmt_job(*job) for job in jobs]
            for i, answer in zip(members, answers):
                results[i].setdefault("kmt", {})[chain_type] = answer
            timing["kmt"] += time.perf_counter() - start
        done += len(members)
        log(f"  n={n:>6}: {len(members):>4} chains  ({done}/{len(recipes)}, "
            + ", ".join(f"{key} {value:.0f} s" for key, value in sorted(timing.items())) + ")")
    return results, timing


def input_hash(chain):
    return digest(np.ascontiguousarray(chain, dtype=np.float64).tobytes())


# ---------------------------------------------------------------- summary

TERM = re.compile(r"([+-]?)(\d*)(\*?t(?:\^(\d+))?)?")


def polynomial(text):
    """Coefficients of a polynomial written like "1-3*t+3*t^2", or None."""
    if not isinstance(text, str) or "t" not in text or not re.fullmatch(r"[-+0-9*t^]+", text):
        return None
    coefficients = collections.defaultdict(int)
    position = 0
    while position < len(text):
        match = TERM.match(text, position)
        if not match or match.end() == position:
            return None
        sign, digits, variable, power = match.groups()
        if not digits and not variable:
            return None
        value = int(digits) if digits else 1
        degree = (int(power) if power else 1) if variable else 0
        coefficients[degree] += -value if sign == "-" else value
        position = match.end()
    top = max(coefficients)
    return [coefficients.get(d, 0) for d in range(top + 1)]


def odd_polynomial(text):
    """Why a polynomial text cannot be an Alexander polynomial, or None."""
    c = polynomial(text)
    if c is None:
        return None
    while c and c[0] == 0:
        c = c[1:]
    if c != c[::-1] and c != [-x for x in c[::-1]]:
        return "not palindromic"
    if abs(sum(c)) != 1:
        return f"value {sum(c)} at t=1"
    if len(c) % 2 == 0:
        return "odd degree"
    return None


def is_knotted(value):
    return value != "1" and not (isinstance(value, str) and value.startswith("error"))


def summary(record, out=print):
    chains = record["chains"]
    by_category = collections.defaultdict(list)
    for chain in chains:
        by_category[chain["cat"]].append(chain)
    out(f"{len(chains)} chains; lengths {min(c['n'] for c in chains)}-{max(c['n'] for c in chains)} points")
    out(f"  {'category':<11} {'chains':>6} {'ring knotted':>13} {'open knotted':>13} {'ring=open':>10} "
        f"{'sized':>6} {'kmt kept (mean)':>16}")
    for category, members in by_category.items():
        ring = sum(is_knotted(c["type"]["ring"]) for c in members)
        open_ = sum(is_knotted(c["type"]["open"]) for c in members)
        same = sum(c["type"]["ring"] == c["type"]["open"] for c in members)
        sized = sum("size" in c for c in members)
        kept = [len(c["kmt"]["ring"]) if isinstance(c["kmt"]["ring"], list) else c["kmt"]["ring"].get("count", 0)
                for c in members]
        out(f"  {category:<11} {len(members):>6} {ring:>13} {open_:>13} {same:>10} {sized:>6} {np.mean(kept):>16.1f}")

    names = collections.Counter()
    unnamed = 0
    odd = []
    for chain in chains:
        for chain_type in CHAIN_TYPES:
            value = chain["type"][chain_type]
            if isinstance(value, dict) or "t" in value:
                unnamed += 1
                why = odd_polynomial(value) if isinstance(value, str) else None
                if why:
                    odd.append((chain["id"], chain_type, why, value))
            else:
                names[value] += 1
    out(f"types: {sum(names.values())} named ({len(names)} distinct), {unnamed} polynomials not in the table")
    out("  most frequent: " + ", ".join(f"{name} x{count}" for name, count in names.most_common(12)))
    out(f"polynomials that cannot be Alexander polynomials of a knot: {len(odd)}")
    for chain_id, chain_type, why, value in odd[:20]:
        out(f"  {chain_id} {chain_type}: {why}: {value[:120]}")

    disagree = [(c["id"], t, c["type"][t], c["size"][t][0]) for c in chains if "size" in c for t in CHAIN_TYPES
                if not isinstance(c["size"][t], str) and c["size"][t][0] != c["type"][t]]
    out(f"knot_size type differs from knot_type: {len(disagree)}")
    for row in disagree[:20]:
        out(f"  {row[0]} {row[1]}: knot_type {str(row[2])[:60]}, knot_size {str(row[3])[:60]}")
    cores = [c["size"][t][1] for c in chains if "size" in c for t in CHAIN_TYPES if not isinstance(c["size"][t], str)]
    found = [core for core in cores if core[2] > 0]
    out(f"knot_size: {len(cores)} results, {len(found)} with a core (mean size {np.mean([c[2] for c in found]):.0f})"
        if found else f"knot_size: {len(cores)} results, none with a core")
    bad_kmt = [(c["id"], t) for c in chains for t in CHAIN_TYPES if isinstance(c["kmt"][t], (str, dict)) and
               (isinstance(c["kmt"][t], str) or "error" in c["kmt"][t])]
    out(f"kmt results that are not a subsequence of the input, or errors: {len(bad_kmt)}" +
        ("".join(f"\n  {a} {b}" for a, b in bad_kmt[:20])))
    errors = [(c["id"], what, t) for c in chains for what in ("type", "size", "kmt") if what in c
              for t in CHAIN_TYPES if isinstance(c[what][t], str) and c[what][t].startswith("error")]
    out(f"calls that raised: {len(errors)}" + "".join(f"\n  {a} {b} {t}" for a, b, t in errors[:20]))

    knots = by_category.get("knot", [])
    if knots:
        out("sampled knots found as the knot they sample (ring / open), by sampling:")
        table = collections.defaultdict(lambda: [0, 0, 0])
        for chain in knots:
            recipe = chain["recipe"]
            row = table[(recipe["knot"], f"{recipe['sampling']}{recipe['noise']:g}")]
            row[0] += 1
            row[1] += chain["type"]["ring"] == recipe["knot"]
            row[2] += chain["type"]["open"] == recipe["knot"]
        for (knot, mode), (count, ring, open_) in sorted(table.items()):
            out(f"  {knot:<5} {mode:<10} {ring:>3}/{count} {open_:>3}/{count}")
        out("  by overall size (the curves span about 6 units before scaling):")
        bands = collections.defaultdict(lambda: [0, 0, 0])
        for chain in knots:
            band = math.floor(chain["recipe"]["log10_scale"])
            row = bands[band]
            row[0] += 1
            row[1] += chain["type"]["ring"] == chain["recipe"]["knot"]
            row[2] += chain["type"]["open"] == chain["recipe"]["knot"]
        for band, (count, ring, open_) in sorted(bands.items()):
            out(f"  scale 10^[{band},{band + 1}) {ring:>5}/{count} {open_:>5}/{count}")
        for knot in CURVES:
            wrong = collections.Counter(str(c["type"]["ring"])[:30] for c in knots
                                        if c["recipe"]["knot"] == knot and c["type"]["ring"] != knot)
            if wrong:
                out(f"  {knot} rings typed otherwise: " + ", ".join(f"{k} x{v}" for k, v in wrong.most_common(6)))
    for chain in by_category.get("real", []):
        size = chain.get("size", {})
        out(f"  {chain['id']:<28} n={chain['n']:<4} ring {chain['type']['ring']:<5} open {chain['type']['open']:<5} "
            f"core ring {size.get('ring', ['', ''])[1]} open {size.get('open', ['', ''])[1]}")
    scaled = by_category.get("scaled", [])
    if scaled:
        originals = {c["id"]: c for c in chains}
        differ = collections.Counter()
        examples = []
        for chain in scaled:
            base = originals.get(chain["recipe"]["of"])
            if base is None:
                continue
            for what in ("type", "size", "kmt"):
                if what in chain and chain[what] != base.get(what):
                    differ[(what, chain["recipe"]["log2"])] += 1
                    if len(examples) < 10:
                        examples.append(f"  {chain['id']} {what}")
        out(f"copies scaled by 2^k that differ from their original: {sum(differ.values())} results of "
            f"{len(scaled)} chains" + "".join(f"\n  {w} at 2^{k}: {v}" for (w, k), v in sorted(differ.items())))
        for line in examples:
            out(line)


# ---------------------------------------------------------------- commands

def log(message):
    print(message, file=sys.stderr, flush=True)


def select(recipes, quick, only):
    chosen = []
    for position, recipe in enumerate(recipes):
        if only and not any(recipe["id"].startswith(prefix) for prefix in only):
            continue
        if quick and not (recipe["cat"] == "real" or (position % 10 == 0 and (chain_length(recipe) or 0) <= 2000)):
            continue
        chosen.append(recipe)
    return chosen


def build(recipes):
    start = time.perf_counter()
    chains = [make_chain(recipe) for recipe in recipes]
    log(f"built {len(chains)} chains in {time.perf_counter() - start:.1f} s")
    return chains


def record_command(arguments):
    recipes = select(corpus(), arguments.quick, arguments.only)
    chains = build(recipes)
    limits = {"size": SIZE_LIMIT, "index": INDEX_LIMIT}
    start = time.perf_counter()
    results, timing = analyse(recipes, chains, limits, arguments.threads, log)
    elapsed = time.perf_counter() - start
    record = {
        "format": FORMAT,
        "created": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "python": platform.python_version(),
        "numpy": np.__version__,
        "morvane": str(Path(morvane.__file__).resolve()),
        "limits": limits,
        "text_limit": TEXT_LIMIT,
        "seconds": {key: round(value, 1) for key, value in timing.items()} | {"total": round(elapsed, 1)},
        "chains": [],
    }
    for recipe, chain, result in zip(recipes, chains, results):
        body = {key: value for key, value in recipe.items() if key not in ("id", "cat")}
        record["chains"].append({"id": recipe["id"], "cat": recipe["cat"], "recipe": body, "n": len(chain),
                                 "input": input_hash(chain), **result})
    with gzip.open(arguments.file, "wt", encoding="utf-8", compresslevel=9) as stream:
        json.dump(record, stream, separators=(",", ":"))
    print(f"recorded {len(recipes)} chains into {arguments.file} ({os.path.getsize(arguments.file) / 1e6:.2f} MB) "
          f"in {elapsed:.0f} s: " + ", ".join(f"{k} {v:.0f} s" for k, v in sorted(timing.items())))
    summary(record)
    return 0


def shorten(value, width=160):
    text = json.dumps(value) if not isinstance(value, str) else value
    return text if len(text) <= width else f"{text[:width]}... ({len(text)} chars)"


def compare_command(arguments):
    with gzip.open(arguments.file, "rt", encoding="utf-8") as stream:
        record = json.load(stream)
    if record.get("format") != FORMAT:
        print(f"{arguments.file}: record format {record.get('format')}, this script reads {FORMAT}")
        return 2
    global TEXT_LIMIT
    TEXT_LIMIT = record.get("text_limit", TEXT_LIMIT)
    old = select([{"id": c["id"], "cat": c["cat"], **c["recipe"]} for c in record["chains"]], arguments.quick, arguments.only)
    wanted = {recipe["id"] for recipe in old}
    stored = [c for c in record["chains"] if c["id"] in wanted]
    recipes = [{"id": c["id"], "cat": c["cat"], **c["recipe"]} for c in stored]
    chains = build(recipes)
    start = time.perf_counter()
    results, timing = analyse(recipes, chains, record["limits"], arguments.threads, log)
    elapsed = time.perf_counter() - start

    mismatches = []
    compared = 0
    for stored_chain, chain, result in zip(stored, chains, results):
        if input_hash(chain) != stored_chain["input"] or len(chain) != stored_chain["n"]:
            mismatches.append((stored_chain["id"], "input", f"{stored_chain['n']} points {stored_chain['input']}",
                               f"{len(chain)} points {input_hash(chain)}"))
        for what in ("type", "size", "kmt"):
            for chain_type in CHAIN_TYPES:
                before = stored_chain.get(what, {}).get(chain_type)
                after = result.get(what, {}).get(chain_type)
                if before is None and after is None:
                    continue
                compared += 1
                if what == "size" and before is not None and after is not None and not isinstance(before, str) \
                        and not isinstance(after, str):
                    if before[0] != after[0]:
                        mismatches.append((stored_chain["id"], f"knot_size type {chain_type}", before[0], after[0]))
                    if before[1] != after[1]:
                        mismatches.append((stored_chain["id"], f"knot_size core {chain_type}", before[1], after[1]))
                elif before != after:
                    label = {"type": "knot_type", "size": "knot_size", "kmt": "kmt survivors"}[what]
                    mismatches.append((stored_chain["id"], f"{label} {chain_type}", before, after))
    print(f"compared {len(stored)} chains, {compared} results, in {elapsed:.0f} s ("
          + ", ".join(f"{k} {v:.0f} s" for k, v in sorted(timing.items())) + f"); record took {record['seconds']}")
    per_kind = collections.Counter(what for _, what, _, _ in mismatches)
    for chain_id, what, before, after in mismatches:
        print(f"MISMATCH {chain_id} | {what} | old: {shorten(before)} | new: {shorten(after)}")
    print(f"{len(mismatches)} mismatches" + (": " + ", ".join(f"{k} {v}" for k, v in sorted(per_kind.items()))
                                             if mismatches else ""))
    return 1 if mismatches else 0


def summary_command(arguments):
    with gzip.open(arguments.file, "rt", encoding="utf-8") as stream:
        record = json.load(stream)
    print(f"record of {record['created']}, python {record['python']}, numpy {record['numpy']}, took {record['seconds']}")
    summary(record)
    return 0


def main():
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    commands = parser.add_subparsers(dest="command", required=True)
    for name, helptext in (("record", "compute the corpus and write the record"),
                           ("compare", "recompute the chains of a record and list every difference"),
                           ("summary", "print the summary of a record")):
        command = commands.add_parser(name, help=helptext)
        command.add_argument("file", help="the record, a .json.gz file")
        if name != "summary":
            command.add_argument("--quick", action="store_true",
                                 help="every tenth chain of up to 2,000 points, and the real chains")
            command.add_argument("--only", action="append", metavar="PREFIX",
                                 help="only chains whose id starts so (repeatable), e.g. knot/3_1 or real/")
            command.add_argument("--threads", type=int, default=None, help="worker threads (default: all)")
    arguments = parser.parse_args()
    return {"record": record_command, "compare": compare_command, "summary": summary_command}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())
