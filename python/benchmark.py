#!/usr/bin/env python3
"""Times the Python module quarn: Pattern.finditer over a bytes object against the command line's
-c on the same text as a file, against Python's regex module with the same errors (on a slice
where regex takes too long), and quarn.dask.grep on a corpus of several files with one local worker
process against four.

Usage: PYTHONPATH=build/python python3 python/benchmark.py [--quarn build/quarn2] [--corpus FILE]
           [--dask-mb 2000] [--runs 5] [--regex-mb 2] [--no-dask | --dask-only]
The corpus defaults to bench/data/prose.txt (bench/run.py writes it; 200 MB). The Dask corpus is
that file copied until it holds --dask-mb megabytes, under bench/data/dask/. Prints a table.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

# This folder holds the module's sources without its compiled half: import the built one.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import quarn  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SCENARIOS = [
    ("exact literal, rare word", [], b"quixotic"),
    ("exact long literal", [], b"the lighthouse keeper counted the waves"),
    ("approximate -1, 8 letters", ["-1"], b"magnolia"),
    ("approximate -2, 8 letters", ["-2"], b"magnolia"),
    ("approximate -2, 30 chars", ["-2"], b"lighthouse keeper counted the w"),
    ("class and wildcard", [], b"magn[aeiou]l#a"),
    ("-1 with a class", ["-1"], b"magn[aeiou]lia"),
    ("exact literal, common word", [], b"with"),
]


def median_seconds(run, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        run()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def command_line_seconds(quarn_binary, words, path, runs):
    argv = [quarn_binary, "-V0", "-c"] + words + [path]
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=False)
    return median_seconds(lambda: subprocess.run(argv, stdout=subprocess.DEVNULL, check=False), runs)


def fuzzy_regex(pattern, errors):
    import regex
    return regex.compile(b"(?:" + regex.escape(pattern) + b"){e<=%d}" % errors if errors else regex.escape(pattern))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", default=os.path.join(ROOT, "build", "quarn2"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "bench", "data", "prose.txt"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--regex-mb", type=float, default=2.0)
    ap.add_argument("--dask-mb", type=int, default=2000)
    ap.add_argument("--blocksize", default="64 MiB")
    ap.add_argument("--no-dask", action="store_true")
    ap.add_argument("--dask-only", action="store_true")
    opts = ap.parse_args()
    data = open(opts.corpus, "rb").read()
    if opts.dask_only:
        return dask_corpus(opts, data)
    print(f"corpus {opts.corpus}: {len(data) / 1e6:.0f} MB; quarn {quarn.__version__}")
    print("| scenario | command line -c | Pattern.finditer | finditer / -c | matches |")
    print("|---|---|---|---|---|")
    for name, options, pattern in SCENARIOS:
        p = quarn.compile(pattern, options=options)
        cli = command_line_seconds(opts.quarn, list(p.words), opts.corpus, opts.runs)
        count = [0]

        def run():
            count[0] = sum(1 for _ in p.finditer(data))
        binding = median_seconds(run, opts.runs)
        print(f"| {name} | {cli * 1e3:.1f} ms | {binding * 1e3:.1f} ms | {binding / cli:.2f} | {count[0]} |")

    cut = data[:int(opts.regex_mb * 1e6)]
    cut = cut[:cut.rfind(b"\n") + 1]
    print(f"\nagainst regex (module {__import__('regex').__version__}) on the first {len(cut) / 1e6:.1f} MB:")
    print("| scenario | regex | quarn finditer | regex / quarn |")
    print("|---|---|---|---|")
    for name, options, pattern in SCENARIOS:
        errors = int(options[0][1:]) if options else 0
        if b"[" in pattern or b"#" in pattern:
            continue
        p = quarn.compile(pattern, errors=errors)
        r = fuzzy_regex(pattern, errors)
        slow = median_seconds(lambda: sum(1 for _ in r.finditer(cut)), 1 if errors else opts.runs)
        fast = median_seconds(lambda: sum(1 for _ in p.finditer(cut)), opts.runs)
        print(f"| {name} | {slow * 1e3:.1f} ms | {fast * 1e3:.2f} ms | {slow / fast:.0f} |")

    if not opts.no_dask:
        dask_corpus(opts, data)


def dask_corpus(opts, data):
    import distributed
    import quarn.dask
    folder = os.path.join(os.path.dirname(opts.corpus), "dask")
    copies = max(1, -int(-opts.dask_mb * 1e6 // len(data)))
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(copies):
        path = os.path.join(folder, "prose%02d.txt" % k)
        if not os.path.exists(path) or os.path.getsize(path) != len(data):
            shutil.copyfile(opts.corpus, path)
        paths.append(path)
    print(f"\nquarn.dask.grep on {copies} files, {copies * len(data) / 1e9:.1f} GB, blocks of {opts.blocksize}:")
    print("| pattern | 1 worker | 4 workers | speed-up | records |")
    print("|---|---|---|---|---|")
    for words, pattern in (([], b"quixotic"), (["-2"], b"magnolia"), (["-2"], b"lighthouse keeper counted the w")):
        seconds = {}
        for workers in (1, 4):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None, silence_logs=40) as c, distributed.Client(c):
                # Each run a graph of its own (-jN changes nothing here but the keys): the scheduler
                # would otherwise give results it still holds from the run before.
                runs = [quarn.dask.grep(pattern, paths, blocksize=opts.blocksize, options=words + ["-j%d" % (k + 1)])
                        for k in range(opts.runs + 1)]
                n = len(runs[0].compute())
                seconds[workers] = statistics.median(
                    median_seconds(lambda: found.compute(), 1) for found in runs[1:])
        print(f"| {' '.join(w for w in words)} {pattern.decode()} | {seconds[1]:.2f} s | {seconds[4]:.2f} s |"
              f" {seconds[1] / seconds[4]:.2f} | {n} |")


if __name__ == "__main__":
    sys.exit(main())
