#!/usr/bin/env python3
"""Times quarn side by side with the search tools users would otherwise pick.

Usage: bench/run.py [--quick] [--runs N] [--only SUBSTRING] [--no-trees]

Builds quarn (Release), installs the peers when missing (Debian packages grep, ripgrep, ugrep,
hyperfine), generates the corpora into bench/data (fixed seed; --quick makes small slices), then for
each scenario:
  1. checks that every tool reports the same number of matching lines as quarn; a tool that
     disagrees is reported with both counts and not timed;
  2. times every agreeing tool with hyperfine (one warm-up, at least 5 runs), each command's output
     going through a pipe (some tools stop at the first match when their output is /dev/null);
  3. measures each tool's peak resident memory in one more run.
quarn against itself on the byte code page (quarn-cp850) is timed in turns, three hyperfine calls
each, and each keeps the median of its three medians: the two differ less than the machine drifts.
Writes bench/RESULTS.md: scenario, tool, median, the ratio of the peer's time to quarn's (above 1:
quarn is faster), peak memory, and the page-cache limit (cat of the corpus) for scale.
All tools run in the C locale, except the UTF-8 scenarios: those run every tool with
LC_ALL=C.UTF-8, on the UTF-8 corpus (prose in six languages) or, for the ASCII literals, on the
English prose beside quarn -CP850 (the byte code page) in the same run.

The tree scenarios search many files at once: a copy of /usr/include (about 8,000 small and
middle-sized files) and a tree of 1,000 files of 1 MB cut from the prose corpus (100 with --quick),
with quarn -r on its default workers (one for each core), grep -r and rg with their defaults, every
tool reading every file as text. Counts are added up over the files. Then quarn's scaling on the
1,000-file tree: -c with -j1, -j2, -j4, -j8 and one worker for each core.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "data")
QUARN = os.path.join(ROOT, "build-bench", "quarn2")

# Scenarios: name, corpus, quarn's arguments, and each peer's arguments (None: the peer lacks the
# feature). The pattern comes last in every argument list, before the corpus file.
SCENARIOS = [
    ("exact literal, common word", "prose", ["with"],
     {"grep": ["-F", "with"], "rg": ["-F", "with"], "ugrep": ["-F", "with"]}),
    ("exact literal, rare word", "prose", ["quixotic"],
     {"grep": ["-F", "quixotic"], "rg": ["-F", "quixotic"], "ugrep": ["-F", "quixotic"]}),
    ("exact long literal (39 chars)", "prose", ["the lighthouse keeper counted the waves"],
     {"grep": ["-F", "the lighthouse keeper counted the waves"],
      "rg": ["-F", "the lighthouse keeper counted the waves"],
      "ugrep": ["-F", "the lighthouse keeper counted the waves"]}),
    ("-i literal", "prose", ["-i", "Lighthouse"],
     {"grep": ["-i", "-F", "Lighthouse"], "rg": ["-i", "-F", "Lighthouse"], "ugrep": ["-i", "-F", "Lighthouse"]}),
    ("-w literal", "prose", ["-w", "water"],
     {"grep": ["-w", "-F", "water"], "rg": ["-w", "-F", "water"], "ugrep": ["-w", "-F", "water"]}),
    ("approximate -1, 8 letters", "prose", ["-1", "magnolia"], {"ugrep": ["-Z1", "magnolia"]}),
    ("approximate -2, 8 letters", "prose", ["-2", "magnolia"], {"ugrep": ["-Z2", "magnolia"]}),
    ("approximate -2, 30 chars", "prose", ["-2", "lighthouse keeper counted the w"],
     {"ugrep": ["-Z2", "lighthouse keeper counted the w"]}),
    ("DNA exact 20-mer", "dna", ["gattacacgtagcttgacca"],
     {"grep": ["-F", "gattacacgtagcttgacca"], "rg": ["-F", "gattacacgtagcttgacca"],
      "ugrep": ["-F", "gattacacgtagcttgacca"]}),
    ("DNA -2, 30-mer", "dna", ["-2", "ccgtaatgcatcgatgcaagtctagcatgg"],
     {"ugrep": ["-Z2", "ccgtaatgcatcgatgcaagtctagcatgg"]}),
    ("-f 1000 words", "prose", ["-f", "@words1000"],
     {"grep": ["-F", "-f", "@words1000"], "rg": ["-F", "-f", "@words1000"], "ugrep": ["-F", "-f", "@words1000"]}),
    ("-f 20000 words", "prose", ["-f", "@words20000"],
     {"grep": ["-F", "-f", "@words20000"], "rg": ["-F", "-f", "@words20000"], "ugrep": ["-F", "-f", "@words20000"]}),
    ("class and wildcard", "prose", ["magn[aeiou]l#a"],
     {"grep": ["magn[aeiou]l.*a"], "rg": ["magn[aeiou]l.*a"], "ugrep": ["magn[aeiou]l.*a"]}),
    ("regex with alternation", "prose", ["lighthouse|magnolia"],
     {"grep": ["-E", "lighthouse|magnolia"], "rg": ["lighthouse|magnolia"], "ugrep": ["lighthouse|magnolia"]}),
    ("exact alternation", "prose", ["(there|where) (is|was)"],
     {"grep": ["-E", "(there|where) (is|was)"], "rg": ["(there|where) (is|was)"],
      "ugrep": ["(there|where) (is|was)"]}),
    ("exact class of many members", "prose", ["magn[a-z]lia"],
     {"grep": ["magn[a-z]lia"], "rg": ["magn[a-z]lia"], "ugrep": ["magn[a-z]lia"]}),
    ("-1 with a class", "prose", ["-1", "magn[aeiou]lia"], {"ugrep": ["-Z1", "magn[aeiou]lia"]}),
    ("-2 with a class", "prose", ["-2", "magn[aeiou]lia"], {"ugrep": ["-Z2", "magn[aeiou]lia"]}),
    ("-1 with an alternation", "prose", ["-1", "(there|where) (is|was)"],
     {"ugrep": ["-Z1", "(there|where) (is|was)"]}),
    ("-2 with an alternation", "prose", ["-2", "(there|where) (is|was)"],
     {"ugrep": ["-Z2", "(there|where) (is|was)"]}),
    # No peer has parts that must match exactly inside an approximate pattern.
    ("-1 with exact parts and a wildcard", "prose", ["-1", "<magn>ol#a"], {}),
    ("-w with a class", "prose", ["-w", "wat[eo]r"],
     {"grep": ["-w", "wat[eo]r"], "rg": ["-w", "wat[eo]r"], "ugrep": ["-w", "wat[eo]r"]}),
    ("-x with a class", "prose", ["-x", "the[.?]"],
     {"grep": ["-x", "the[.?]"], "rg": ["-x", "the[.?]"], "ugrep": ["-x", "the[.?]"]}),
    ("-c common word", "prose", ["-c", "with"],
     {"grep": ["-c", "-F", "with"], "rg": ["-c", "-F", "with"], "ugrep": ["-c", "-F", "with"]}),
    # UTF-8 locale: ASCII literals against the byte code page, side by side.
    ("UTF-8 locale: exact literal, common word", "prose", ["with"], {"quarn-cp850": ["with"]}, "C.UTF-8"),
    ("UTF-8 locale: -c common word", "prose", ["-c", "with"], {"quarn-cp850": ["-c", "with"]}, "C.UTF-8"),
    ("UTF-8 locale: exact long literal (39 chars)", "prose", ["the lighthouse keeper counted the waves"],
     {"quarn-cp850": ["the lighthouse keeper counted the waves"]}, "C.UTF-8"),
    ("UTF-8 locale: -f 1000 words", "prose", ["-f", "@words1000"], {"quarn-cp850": ["-f", "@words1000"]}, "C.UTF-8"),
    ("UTF-8 locale: -f 20000 words", "prose", ["-f", "@words20000"], {"quarn-cp850": ["-f", "@words20000"]},
     "C.UTF-8"),
    # UTF-8 text.
    ("UTF-8: exact non-ASCII word", "utf8", ["électricité"],
     {"grep": ["-F", "électricité"], "rg": ["-F", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -i non-ASCII word", "utf8", ["-i", "ÉLECTRICITÉ"],
     {"grep": ["-i", "-F", "ÉLECTRICITÉ"], "rg": ["-i", "-F", "ÉLECTRICITÉ"]}, "C.UTF-8"),
    ("UTF-8: -1 accented word", "utf8", ["-1", "électricité"], {"ugrep": ["-Z1", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -2 accented word", "utf8", ["-2", "électricité"], {"ugrep": ["-Z2", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -2 30-char phrase", "utf8", ["-2", "la cathédrale illuminée du so"],
     {"ugrep": ["-Z2", "la cathédrale illuminée du so"]}, "C.UTF-8"),
    ("UTF-8: -ia", "utf8", ["-ia", "electricite"], {}, "C.UTF-8"),
    ("UTF-8: class of accented letters", "utf8", ["r[éèê]ve"],
     {"grep": ["r[éèê]ve"], "rg": ["r[éèê]ve"], "ugrep": ["r[éèê]ve"]}, "C.UTF-8"),
    ("UTF-8: -f 1000 words", "utf8", ["-f", "@utf8words1000"],
     {"grep": ["-F", "-f", "@utf8words1000"], "rg": ["-F", "-f", "@utf8words1000"]}, "C.UTF-8"),
]


# Tree scenarios: name, quarn's arguments and each peer's (the tree comes last, after the pattern).
TREE_WORDS = {"include": "mutex", "1000": "lighthouse"}


def tree_scenarios(word):
    return [
        ("exact word", [word], {"grep": ["-F", word], "rg": ["-F", word]}),
        ("-i word", ["-i", word], {"grep": ["-i", "-F", word], "rg": ["-i", "-F", word]}),
        ("-w word", ["-w", word], {"grep": ["-w", "-F", word], "rg": ["-w", "-F", word]}),
        ("-1 word", ["-1", word], {"ugrep": ["-Z1", word]}),
        ("-2 word", ["-2", word], {"ugrep": ["-Z2", word]}),
        ("-c word", ["-c", word], {"grep": ["-c", "-F", word], "rg": ["-c", "-F", word]}),
        ("-l word", ["-l", word], {"grep": ["-l", "-F", word], "rg": ["-l", "-F", word]}),
    ]


# Why a peer may count other lines than quarn, by the option that makes the difference.
KNOWN_DIFFERENCES = {
    "-Z": "its approximate search never edits the pattern's first letter, so it misses matches"
          " that begin with an edited first letter",
    "-w": "it counts the underscore as a word character",
}


def why_different(pargs):
    for arg in pargs:
        for opt, reason in KNOWN_DIFFERENCES.items():
            if arg.startswith(opt):
                return reason
    return "unexplained: compare the two outputs"


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def setup(quick):
    os.makedirs(DATA, exist_ok=True)
    sh(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build-bench"), "-DCMAKE_BUILD_TYPE=Release",
        "-DQUARN_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", os.path.join(ROOT, "build-bench"), "-j", "4",
        "--target", "quarn2"], stdout=subprocess.DEVNULL)
    missing = [pkg for tool, pkg in (("grep", "grep"), ("rg", "ripgrep"), ("ugrep", "ugrep"),
                                     ("hyperfine", "hyperfine")) if not shutil.which(tool)]
    if missing:
        sh(["apt-get", "update", "-qq"])
        sh(["apt-get", "install", "-y", "-qq"] + missing, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    size = ("20", "10", "10") if quick else ("200", "100", "100")
    stamp = os.path.join(DATA, "size")
    if not os.path.exists(stamp) or open(stamp).read() != " ".join(size):
        gen = os.path.join(DATA, "gen_corpus")
        sh(["g++", "-O2", "-o", gen, os.path.join(ROOT, "bench", "gen_corpus.cpp")])
        sh([gen, DATA] + list(size))
        open(stamp, "w").write(" ".join(size))


def command(tool, args, corpus):
    path = os.path.join(DATA, corpus + ".txt")
    args = [os.path.join(DATA, a[1:] + ".txt") if a.startswith("@") else a for a in args]
    exe = QUARN if tool.startswith("quarn") else tool
    extra = {"quarn": ["-V0"], "quarn-cp850": ["-V0", "-CP850"], "rg": ["--no-filename", "--no-line-number", "--color=never"],
             "ugrep": ["--color=never"]}.get(tool, [])
    return [exe] + extra + args + [path]


def make_trees(quick):
    """bench/data/tree-include (a copy of /usr/include) and bench/data/tree-1000 (1 MB pieces of
    the prose corpus, whole lines, ten directories)."""
    include = os.path.join(DATA, "tree-include")
    if not os.path.isdir(include) and os.path.isdir("/usr/include"):
        shutil.copytree("/usr/include", include, symlinks=True)
    count = 100 if quick else 1000
    big = os.path.join(DATA, "tree-1000")
    stamp = os.path.join(big, ".count")
    if not os.path.exists(stamp) or open(stamp).read() != str(count):
        shutil.rmtree(big, ignore_errors=True)
        data = open(os.path.join(DATA, "prose.txt"), "rb").read()
        piece = 1 << 20
        for n in range(count):
            d = os.path.join(big, "d%d" % (n % 10))
            os.makedirs(d, exist_ok=True)
            start = data.find(b"\n", (n * piece + (n // 150) * 7919) % (len(data) - piece - 1)) + 1
            end = data.find(b"\n", start + piece) + 1
            with open(os.path.join(d, "f%04d.txt" % n), "wb") as f:
                f.write(data[start:end])
        open(stamp, "w").write(str(count))
    return [(name, path) for name, path in (("include", include), ("1000", big)) if os.path.isdir(path)]


def tree_command(tool, args, tree):
    exe = QUARN if tool == "quarn" else tool
    extra = {"quarn": ["-V0", "-r"], "grep": ["-r", "-a"], "rg": ["-uuu", "-a", "--color=never"],
             "ugrep": ["-r", "-a", "--color=never"]}[tool]
    return [exe] + extra + args + [tree]


def tree_count(argv, counting):
    """Lines written, or with -c the counts added up over the files."""
    out = subprocess.run(argv, capture_output=True, env=env()).stdout
    if not counting:
        return out.count(b"\n")
    return sum(int(line.rsplit(b":", 1)[-1]) for line in out.splitlines() if line.strip())


def quote(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def env(locale="C"):
    e = dict(os.environ, LC_ALL=locale, LANG=locale)
    e.pop("QUARNOPTS", None)
    return e


def count_lines(tool, args, corpus, locale="C"):
    argv = command(tool, args, corpus)
    if "-c" in args:
        r = subprocess.run(argv, capture_output=True, env=env(locale))
        return int(r.stdout.split()[0]) if r.stdout.strip() else -1
    r = subprocess.run(argv, capture_output=True, env=env(locale))
    return r.stdout.count(b"\n")


def peak_rss_kib(argv, locale="C"):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", quote(argv) + " | cat >/dev/null"],
                       capture_output=True, env=env(locale))
    try:
        return int(r.stderr.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return -1


def median_seconds(argv, runs, locale="C"):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        sh(["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none", "--export-json",
            out.name, quote(argv) + " | cat >/dev/null"], stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL, env=env(locale))
        return json.load(open(out.name))["results"][0]["median"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small corpora (20 MB prose, 10 MB DNA)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default=None)
    ap.add_argument("--no-trees", action="store_true", help="leave out the tree scenarios")
    opts = ap.parse_args()
    setup(opts.quick)
    rows = []
    notes = []
    limits = {}
    for corpus in ("prose", "dna", "utf8"):
        limits[corpus] = median_seconds(["cat", os.path.join(DATA, corpus + ".txt")], opts.runs)
    for name, corpus, qargs, peers, *rest in SCENARIOS:
        if opts.only and opts.only not in name:
            continue
        locale = rest[0] if rest else "C"
        want = count_lines("quarn", qargs, corpus, locale)
        # quarn against itself on the byte code page: the two differ by a few per cent at most,
        # less than the machine drifts in the seconds between two timings, so they are timed in
        # turns, three times each, and each keeps the median of its three medians.
        paired = "quarn-cp850" in peers
        turns = {}
        if paired:
            for _ in range(3):
                for tool, targs in (("quarn", qargs), ("quarn-cp850", peers["quarn-cp850"])):
                    turns.setdefault(tool, []).append(
                        median_seconds(command(tool, targs, corpus), opts.runs, locale))
            turns = {tool: sorted(ts)[1] for tool, ts in turns.items()}
        qtime = turns["quarn"] if paired else median_seconds(command("quarn", qargs, corpus), opts.runs, locale)
        rows.append((name, "quarn", qtime, 1.0, peak_rss_kib(command("quarn", qargs, corpus), locale), want))
        for tool, pargs in peers.items():
            got = count_lines(tool, pargs, corpus, locale)
            if got != want:
                notes.append(f"- {name}: {tool} counts {got} lines, quarn {want}; not timed."
                             f" Why: {why_different(pargs)}.")
                rows.append((name, tool, None, None, None, got))
                continue
            t = turns[tool] if tool in turns else median_seconds(command(tool, pargs, corpus), opts.runs, locale)
            rows.append((name, tool, t, t / qtime if qtime > 0 else float("inf"),
                         peak_rss_kib(command(tool, pargs, corpus), locale), got))
        print(f"{name}: done", file=sys.stderr)
    scaling = []
    trees = [] if opts.no_trees else make_trees(opts.quick)
    for tree_name, tree in trees:
        label = "tree %s" % ("/usr/include" if tree_name == "include" else "of 1 MB files")
        for name, qargs, peers in tree_scenarios(TREE_WORDS[tree_name]):
            name = "%s: %s" % (label, name)
            if opts.only and opts.only not in name:
                continue
            counting = "-c" in qargs
            want = tree_count(tree_command("quarn", qargs, tree), counting)
            argv = tree_command("quarn", qargs, tree)
            qtime = median_seconds(argv, opts.runs)
            rows.append((name, "quarn", qtime, 1.0, peak_rss_kib(argv), want))
            for tool, pargs in peers.items():
                if not shutil.which(tool):
                    continue
                argv = tree_command(tool, pargs, tree)
                got = tree_count(argv, counting)
                if got != want:
                    notes.append(f"- {name}: {tool} counts {got}, quarn {want}; not timed."
                                 f" Why: {why_different(pargs)}.")
                    rows.append((name, tool, None, None, None, got))
                    continue
                t = median_seconds(argv, opts.runs)
                rows.append((name, tool, t, t / qtime if qtime > 0 else float("inf"), peak_rss_kib(argv), got))
            print(f"{name}: done", file=sys.stderr)
        if tree_name == "1000" and (not opts.only or opts.only in label + ": scaling"):
            cores = len(os.sched_getaffinity(0))
            for jobs in sorted({1, 2, 4, 8, cores}):
                argv = tree_command("quarn", ["-j%d" % jobs, "-c", TREE_WORDS[tree_name]], tree)
                scaling.append((jobs, median_seconds(argv, opts.runs)))
    sizes = {c: os.path.getsize(os.path.join(DATA, c + ".txt")) for c in ("prose", "dna", "utf8")}
    lines = ["# Benchmark results", "",
             f"Corpora: prose {sizes['prose'] / 1e6:.0f} MB, DNA {sizes['dna'] / 1e6:.0f} MB,"
             f" UTF-8 prose {sizes['utf8'] / 1e6:.0f} MB"
             f"{' (quick slices)' if opts.quick else ''}; {opts.runs} runs each after one warm-up;"
             " output through a pipe; C locale (UTF-8 scenarios: C.UTF-8).",
             f"Page-cache limit (cat of the corpus): prose {limits['prose'] * 1000:.1f} ms,"
             f" DNA {limits['dna'] * 1000:.1f} ms.", "",
             "| scenario | tool | median | peer time / quarn time | peak memory | lines |",
             "|---|---|---|---|---|---|"]
    for name, tool, t, ratio, rss, cnt in rows:
        tt = f"{t * 1000:.1f} ms" if t is not None else "not timed"
        rr = "" if tool == "quarn" else (f"{ratio:.2f}" if ratio is not None else "")
        mm = f"{rss / 1024:.1f} MiB" if rss and rss > 0 else ""
        lines.append(f"| {name} | {tool} | {tt} | {rr} | {mm} | {cnt} |")
    if scaling:
        one = scaling[0][1]
        lines += ["", "Scaling on the tree of 1 MB files (quarn -r -c, workers given with -j):", "",
                  "| workers | median | speed-up over -j1 |", "|---|---|---|"]
        lines += [f"| {jobs} | {t * 1000:.1f} ms | {one / t:.2f} |" for jobs, t in scaling]
    if notes:
        lines += ["", "Disagreements (the peer was not timed):"] + notes
    out = os.path.join(ROOT, "bench", "RESULTS.md")
    open(out, "w").write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
