#!/usr/bin/env python3
"""Times quarn side by side with the search tools users would otherwise pick.

Usage: bench/run.py [--quick] [--runs N] [--only SUBSTRING] [--no-trees] [--no-python]
       bench/run.py --plots [--quick] [--runs N]

Builds quarn2 and qgrep (Release), installs the peers when missing (Debian packages grep, ripgrep,
ugrep, hyperfine), generates the corpora into bench/data (fixed seed; --quick makes small slices),
then for each scenario:
  1. checks that every tool reports the same number of matching lines as quarn; a tool that
     disagrees is reported with both counts and not timed, and so is one that fails (a status of 2
     or more with a message: its message is reported);
  2. times every agreeing tool with hyperfine (one warm-up, at least 5 runs), each command's output
     going through a pipe (some tools stop at the first match when their output is /dev/null);
  3. measures each tool's peak resident memory in one more run.
quarn against itself on the byte code page (quarn-cp850) is timed in turns, three hyperfine calls
each, and each keeps the median of its three medians: the two differ less than the machine drifts.
Writes bench/RESULTS.md: scenario, tool, median, the ratio of the peer's time to quarn's (above 1:
quarn is faster), peak memory, the page-cache limit (cat of the corpus) for scale, and the load
average when the run began and before each scenario (a run that began on a busy machine is marked
preliminary).
qgrep (grep's options over quarn's engines) runs in every scenario where a peer has a row, its
options spelt as grep spells them (-F for literals, -E for regular expressions, -w, -i, -c, -l, -r,
--errors=N for the approximate ones); a second table sets it beside quarn2, whose time it is to
match within 5%, with the fastest peer of the row.
All tools run in the C locale, except the UTF-8 scenarios: those run every tool with
LC_ALL=C.UTF-8, on the UTF-8 corpus (prose in six languages) or, for the ASCII literals, on the
English prose beside quarn -CP850 (the byte code page) in the same run.
The scenarios that show the matches (--color=always, --json, --only-matching; beside the plain
search of the same pattern) count the lines written, for --json the match events (the JSON Lines
parsed line by line), and end with whether quarn meets its aims against rg and ugrep there.

The tree scenarios search many files at once: a copy of /usr/include (about 8,000 small and
middle-sized files) and a tree of 1,000 files of 1 MB cut from the prose corpus (100 with --quick),
with quarn -r on its default workers (one for each core), grep -r and rg with their defaults, every
tool reading every file as text. Counts are added up over the files. Then quarn's scaling on the
1,000-file tree: -c with -j1, -j2, -j4, -j8 and one worker for each core.

The Python group (--only Python runs it alone) runs python/benchmark.py on the prose corpus: the
module quarn's Pattern.finditer against quarn2 -c, against Python's regex module on a slice, and
quarn.dask.grep on 2 GB of copies (200 MB with --quick) with one local worker process against four;
its tables go into bench/RESULTS.md as it prints them. It is skipped with a note when the module was
not built (no python3-dev) or does not import, and its Dask part when dask or distributed is missing.

--plots runs only the scaling curves (about ten minutes; --quick: small texts, under two): time
against text size (10 MB to 2 GB of prose, sizes the disk or the memory cannot hold left out with a
note), against pattern length (5 to 200 characters, exact and with two errors, quarn's plain-pattern
and bit-parallel engines apart), against errors (0 to 8, a 30-character pattern and a 30-character
regular expression) and against the number of -f patterns (10 to 100,000), on corpora that
bench/gen_corpus.cpp --scaling writes into bench/data/scaling. It writes one SVG a curve into
bench/plots (matplotlib, from Debian's python3-matplotlib, installed when missing) and their tables
into the scaling section of bench/RESULTS.md, which the full run keeps as it is. Every point checks
the counts as above; a point that quarn refuses today is marked, not dropped.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "bench", "data")
QUARN = os.path.join(ROOT, "build-bench", "quarn2")
QGREP = os.path.join(ROOT, "build-bench", "qgrep")
# The Python module quarn as the build lays it out (the package folder quarn/ inside), and the
# interpreter it is built for.
PYTHON_MODULE = os.path.join(ROOT, "build-bench", "python")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Scenarios: name, corpus, quarn's arguments, and each peer's arguments (None: the peer lacks the
# feature). The pattern comes last in every argument list, before the corpus file.
SCENARIOS = [
    ("exact literal, common word", "prose", ["with"],
     {"grep": ["-F", "with"], "rg": ["-F", "with"], "ugrep": ["-F", "with"], "qgrep": ["-F", "with"]}),
    ("exact literal, rare word", "prose", ["quixotic"],
     {"grep": ["-F", "quixotic"], "rg": ["-F", "quixotic"], "ugrep": ["-F", "quixotic"], "qgrep": ["-F", "quixotic"]}),
    ("exact long literal (39 chars)", "prose", ["the lighthouse keeper counted the waves"],
     {"grep": ["-F", "the lighthouse keeper counted the waves"],
      "rg": ["-F", "the lighthouse keeper counted the waves"],
      "ugrep": ["-F", "the lighthouse keeper counted the waves"],
      "qgrep": ["-F", "the lighthouse keeper counted the waves"]}),
    ("-i literal", "prose", ["-i", "Lighthouse"],
     {"grep": ["-i", "-F", "Lighthouse"], "rg": ["-i", "-F", "Lighthouse"], "ugrep": ["-i", "-F", "Lighthouse"],
      "qgrep": ["-i", "-F", "Lighthouse"]}),
    ("-w literal", "prose", ["-w", "water"],
     {"grep": ["-w", "-F", "water"], "rg": ["-w", "-F", "water"], "ugrep": ["-w", "-F", "water"],
      "qgrep": ["-w", "-F", "water"]}),
    ("approximate -1, 8 letters", "prose", ["-1", "magnolia"],
     {"ugrep": ["-Z1", "magnolia"], "qgrep": ["--errors=1", "-F", "magnolia"]}),
    ("approximate -2, 8 letters", "prose", ["-2", "magnolia"],
     {"ugrep": ["-Z2", "magnolia"], "qgrep": ["--errors=2", "-F", "magnolia"]}),
    ("approximate -2, 30 chars", "prose", ["-2", "lighthouse keeper counted the w"],
     {"ugrep": ["-Z2", "lighthouse keeper counted the w"],
      "qgrep": ["--errors=2", "-F", "lighthouse keeper counted the w"]}),
    ("DNA exact 20-mer", "dna", ["gattacacgtagcttgacca"],
     {"grep": ["-F", "gattacacgtagcttgacca"], "rg": ["-F", "gattacacgtagcttgacca"],
      "ugrep": ["-F", "gattacacgtagcttgacca"], "qgrep": ["-F", "gattacacgtagcttgacca"]}),
    ("DNA -2, 30-mer", "dna", ["-2", "ccgtaatgcatcgatgcaagtctagcatgg"],
     {"ugrep": ["-Z2", "ccgtaatgcatcgatgcaagtctagcatgg"],
      "qgrep": ["--errors=2", "-F", "ccgtaatgcatcgatgcaagtctagcatgg"]}),
    ("-f 1000 words", "prose", ["-f", "@words1000"],
     {"grep": ["-F", "-f", "@words1000"], "rg": ["-F", "-f", "@words1000"], "ugrep": ["-F", "-f", "@words1000"],
      "qgrep": ["-F", "-f", "@words1000"]}),
    ("-f 20000 words", "prose", ["-f", "@words20000"],
     {"grep": ["-F", "-f", "@words20000"], "rg": ["-F", "-f", "@words20000"], "ugrep": ["-F", "-f", "@words20000"],
      "qgrep": ["-F", "-f", "@words20000"]}),
    ("class and wildcard", "prose", ["magn[aeiou]l#a"],
     {"grep": ["magn[aeiou]l.*a"], "rg": ["magn[aeiou]l.*a"], "ugrep": ["magn[aeiou]l.*a"],
      "qgrep": ["magn[aeiou]l.*a"]}),
    ("regex with alternation", "prose", ["lighthouse|magnolia"],
     {"grep": ["-E", "lighthouse|magnolia"], "rg": ["lighthouse|magnolia"], "ugrep": ["lighthouse|magnolia"],
      "qgrep": ["-E", "lighthouse|magnolia"]}),
    ("exact alternation", "prose", ["(there|where) (is|was)"],
     {"grep": ["-E", "(there|where) (is|was)"], "rg": ["(there|where) (is|was)"],
      "ugrep": ["(there|where) (is|was)"], "qgrep": ["-E", "(there|where) (is|was)"]}),
    ("exact class of many members", "prose", ["magn[a-z]lia"],
     {"grep": ["magn[a-z]lia"], "rg": ["magn[a-z]lia"], "ugrep": ["magn[a-z]lia"], "qgrep": ["magn[a-z]lia"]}),
    ("-1 with a class", "prose", ["-1", "magn[aeiou]lia"],
     {"ugrep": ["-Z1", "magn[aeiou]lia"], "qgrep": ["--errors=1", "magn[aeiou]lia"]}),
    ("-2 with a class", "prose", ["-2", "magn[aeiou]lia"],
     {"ugrep": ["-Z2", "magn[aeiou]lia"], "qgrep": ["--errors=2", "magn[aeiou]lia"]}),
    ("-1 with an alternation", "prose", ["-1", "(there|where) (is|was)"],
     {"ugrep": ["-Z1", "(there|where) (is|was)"], "qgrep": ["--errors=1", "-E", "(there|where) (is|was)"]}),
    ("-2 with an alternation", "prose", ["-2", "(there|where) (is|was)"],
     {"ugrep": ["-Z2", "(there|where) (is|was)"], "qgrep": ["--errors=2", "-E", "(there|where) (is|was)"]}),
    # No peer has parts that must match exactly inside an approximate pattern.
    ("-1 with exact parts and a wildcard", "prose", ["-1", "<magn>ol#a"], {}),
    ("-w with a class", "prose", ["-w", "wat[eo]r"],
     {"grep": ["-w", "wat[eo]r"], "rg": ["-w", "wat[eo]r"], "ugrep": ["-w", "wat[eo]r"], "qgrep": ["-w", "wat[eo]r"]}),
    ("-x with a class", "prose", ["-x", "the[.?]"],
     {"grep": ["-x", "the[.?]"], "rg": ["-x", "the[.?]"], "ugrep": ["-x", "the[.?]"], "qgrep": ["-x", "the[.?]"]}),
    ("-c common word", "prose", ["-c", "with"],
     {"grep": ["-c", "-F", "with"], "rg": ["-c", "-F", "with"], "ugrep": ["-c", "-F", "with"],
      "qgrep": ["-c", "-F", "with"]}),
    # Showing the matches: colour, JSON and the matches alone, each beside the plain search of the
    # same pattern. "there" is on about 65,000 lines of the 200 MB, so the cost of writing the
    # spans shows beside the cost of the search. Counted: lines written, for JSON its match events.
    ("exact literal, 65,000 lines (there)", "prose", ["there"],
     {"grep": ["-F", "there"], "rg": ["-F", "there"], "ugrep": ["-F", "there"], "qgrep": ["-F", "there"]}),
    ("--color=always, 65,000 lines (there)", "prose", ["--color=always", "there"],
     {"grep": ["--color=always", "-F", "there"], "rg": ["--color=always", "-F", "there"],
      "ugrep": ["--color=always", "-F", "there"], "qgrep": ["--color=always", "-F", "there"]}),
    ("--json, 65,000 lines (there)", "prose", ["--json", "there"],
     {"rg": ["--json", "-F", "there"], "qgrep": ["--json", "-F", "there"]}),
    ("--color=always, -2 with a class", "prose", ["-2", "--color=always", "magn[aeiou]lia"],
     {"ugrep": ["-Z2", "--color=always", "magn[aeiou]lia"],
      "qgrep": ["--errors=2", "--color=always", "magn[aeiou]lia"]}),
    # rg has no approximate search, and ugrep's JSON is another shape (no match events to count).
    ("--json, -2 with a class", "prose", ["-2", "--json", "magn[aeiou]lia"],
     {"qgrep": ["--errors=2", "--json", "magn[aeiou]lia"]}),
    ("--only-matching, regex with alternation", "prose", ["--only-matching", "lighthouse|magnolia"],
     {"grep": ["-o", "-E", "lighthouse|magnolia"], "rg": ["-o", "lighthouse|magnolia"],
      "ugrep": ["-o", "lighthouse|magnolia"], "qgrep": ["-o", "-E", "lighthouse|magnolia"]}),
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
     {"grep": ["-F", "électricité"], "rg": ["-F", "électricité"], "qgrep": ["-F", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -i non-ASCII word", "utf8", ["-i", "ÉLECTRICITÉ"],
     {"grep": ["-i", "-F", "ÉLECTRICITÉ"], "rg": ["-i", "-F", "ÉLECTRICITÉ"], "qgrep": ["-i", "-F", "ÉLECTRICITÉ"]},
     "C.UTF-8"),
    ("UTF-8: -1 accented word", "utf8", ["-1", "électricité"],
     {"ugrep": ["-Z1", "électricité"], "qgrep": ["--errors=1", "-F", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -2 accented word", "utf8", ["-2", "électricité"],
     {"ugrep": ["-Z2", "électricité"], "qgrep": ["--errors=2", "-F", "électricité"]}, "C.UTF-8"),
    ("UTF-8: -2 30-char phrase", "utf8", ["-2", "la cathédrale illuminée du so"],
     {"ugrep": ["-Z2", "la cathédrale illuminée du so"], "qgrep": ["--errors=2", "-F", "la cathédrale illuminée du so"]},
     "C.UTF-8"),
    ("UTF-8: -ia", "utf8", ["-ia", "electricite"], {}, "C.UTF-8"),
    ("UTF-8: class of accented letters", "utf8", ["r[éèê]ve"],
     {"grep": ["r[éèê]ve"], "rg": ["r[éèê]ve"], "ugrep": ["r[éèê]ve"], "qgrep": ["r[éèê]ve"]}, "C.UTF-8"),
    ("UTF-8: -f 1000 words", "utf8", ["-f", "@utf8words1000"],
     {"grep": ["-F", "-f", "@utf8words1000"], "rg": ["-F", "-f", "@utf8words1000"],
      "qgrep": ["-F", "-f", "@utf8words1000"]}, "C.UTF-8"),
]


# Tree scenarios: name, quarn's arguments and each peer's (the tree comes last, after the pattern).
TREE_WORDS = {"include": "mutex", "1000": "lighthouse"}


def tree_scenarios(word):
    return [
        ("exact word", [word], {"grep": ["-F", word], "rg": ["-F", word], "qgrep": ["-F", word]}),
        ("-i word", ["-i", word], {"grep": ["-i", "-F", word], "rg": ["-i", "-F", word], "qgrep": ["-i", "-F", word]}),
        ("-w word", ["-w", word], {"grep": ["-w", "-F", word], "rg": ["-w", "-F", word], "qgrep": ["-w", "-F", word]}),
        ("-1 word", ["-1", word], {"ugrep": ["-Z1", word], "qgrep": ["--errors=1", "-F", word]}),
        ("-2 word", ["-2", word], {"ugrep": ["-Z2", word], "qgrep": ["--errors=2", "-F", word]}),
        ("-c word", ["-c", word], {"grep": ["-c", "-F", word], "rg": ["-c", "-F", word], "qgrep": ["-c", "-F", word]}),
        ("-l word", ["-l", word], {"grep": ["-l", "-F", word], "rg": ["-l", "-F", word], "qgrep": ["-l", "-F", word]}),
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


def setup(quick, main_corpora=True):
    os.makedirs(DATA, exist_ok=True)
    sh(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build-bench"), "-DCMAKE_BUILD_TYPE=Release",
        "-DQUARN_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", os.path.join(ROOT, "build-bench"), "-j", "4",
        "--target", "quarn2", "qgrep"], stdout=subprocess.DEVNULL)
    # The Python module is built only where the interpreter's headers are (python3-dev): without
    # them the target does not exist and the Python group says so.
    subprocess.run(["cmake", "--build", os.path.join(ROOT, "build-bench"), "-j", "4", "--target", "quarn_python"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    missing = [pkg for tool, pkg in (("grep", "grep"), ("rg", "ripgrep"), ("ugrep", "ugrep"),
                                     ("hyperfine", "hyperfine")) if not shutil.which(tool)]
    if missing:
        sh(["apt-get", "update", "-qq"])
        sh(["apt-get", "install", "-y", "-qq"] + missing, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if not main_corpora:
        return
    size = ("20", "10", "10") if quick else ("200", "100", "100")
    stamp = os.path.join(DATA, "size")
    if not os.path.exists(stamp) or open(stamp).read() != " ".join(size):
        gen = os.path.join(DATA, "gen_corpus")
        sh(["g++", "-O2", "-o", gen, os.path.join(ROOT, "bench", "gen_corpus.cpp")])
        sh([gen, DATA] + list(size))
        open(stamp, "w").write(" ".join(size))


def command(tool, args, corpus):
    args = [os.path.join(DATA, a[1:] + ".txt") if a.startswith("@") else a for a in args]
    return command_on(tool, args, os.path.join(DATA, corpus + ".txt"))


def command_on(tool, args, path):
    exe = {"qgrep": QGREP}.get(tool, QUARN if tool.startswith("quarn") else tool)
    extra = {"quarn": ["-V0"], "quarn-cp850": ["-V0", "-CP850"], "rg": ["--no-filename", "--no-line-number", "--color=never"],
             "ugrep": ["--color=never"]}.get(tool, [])
    # A scenario that asks for colour has its own --color.
    if any(a.startswith("--color") for a in args):
        extra = [a for a in extra if not a.startswith("--color")]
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


def symbolic_links(tree):
    return sum(1 for top, dirs, files in os.walk(tree) for f in dirs + files if os.path.islink(os.path.join(top, f)))


def why_tree_different(tool, pargs, tree):
    """why_different, and for the tools that walk a tree as grep -r does, the links they skip."""
    why = why_different(pargs)
    links = symbolic_links(tree)
    if why.startswith("unexplained") and tool in ("grep", "qgrep", "rg") and links:
        return (f"it skips the {links} symbolic links inside the tree, as grep -r does, where quarn -r"
                " reads the files they name")
    return why


def tree_command(tool, args, tree):
    exe = {"quarn": QUARN, "qgrep": QGREP}.get(tool, tool)
    extra = {"quarn": ["-V0", "-r"], "grep": ["-r", "-a"], "qgrep": ["-r", "-a"], "rg": ["-uuu", "-a", "--color=never"],
             "ugrep": ["-r", "-a", "--color=never"]}[tool]
    return [exe] + extra + args + [tree]


def tree_count(argv, counting):
    """Lines written, or with -c the counts added up over the files; and the tool's message when it
    failed (see count_lines)."""
    r = subprocess.run(argv, capture_output=True, env=env())
    failure = failure_message(argv, r)
    if not counting:
        return r.stdout.count(b"\n"), failure
    try:
        return sum(int(line.rsplit(b":", 1)[-1]) for line in r.stdout.splitlines() if line.strip()), failure
    except ValueError:
        return -1, failure or "its -c output is not a count for each file"


def quote(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def env(locale="C"):
    e = dict(os.environ, LC_ALL=locale, LANG=locale)
    e.pop("QUARNOPTS", None)
    return e


def failure_message(argv, result):
    """The first line of a peer's messages when it failed (status 2 or more, or a signal), else None.
    quarn's status is the number of lines it selected, so only its messages say it failed."""
    message = result.stderr.decode("utf-8", "replace").strip().split("\n")[0]
    failed = result.returncode < 0 or (result.returncode >= 2 and argv[0] != QUARN)
    if not failed or not (message or result.returncode < 0):
        return None
    if result.returncode < 0:
        return "killed by signal %d" % -result.returncode
    return message.replace(DATA + os.sep, "")


def json_matches(out):
    """The match events of JSON Lines output: each line one object, its "type" the event."""
    n = 0
    for line in out.splitlines():
        try:
            n += json.loads(line).get("type") == "match"
        except (ValueError, AttributeError):
            pass
    return n


def count_lines(tool, args, corpus, locale="C"):
    """What the scenario counts: with -c the count written, with --json the match events, else the
    lines written; and the tool's message when it failed (None when it did not)."""
    argv = command(tool, args, corpus)
    r = subprocess.run(argv, capture_output=True, env=env(locale))
    failure = failure_message(argv, r)
    if "-c" in args:
        try:
            return (int(r.stdout.split()[0]) if r.stdout.strip() else -1), failure
        except ValueError:
            return -1, failure or "its -c output is not a count"
    if "--json" in args:
        return json_matches(r.stdout), failure
    return r.stdout.count(b"\n"), failure


def peak_rss_kib(argv, locale="C"):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", quote(argv) + " | cat >/dev/null"],
                       capture_output=True, env=env(locale))
    try:
        return int(r.stderr.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return -1


def median_seconds(argv, runs, locale="C", warmup=1):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        sh(["hyperfine", "--warmup", str(warmup), "--runs", str(runs), "--style", "none", "--export-json",
            out.name, quote(argv) + " | cat >/dev/null"], stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL, env=env(locale))
        return json.load(open(out.name))["results"][0]["median"]


# ---- Scaling curves (--plots) ----
#
# Four figures of time against one quantity, each tool that can do the search drawn beside quarn:
# text size, pattern length, errors and the number of patterns of -f. Every point is a search
# like those above: the tools' counts are compared first, a tool that counts other lines is listed
# and neither timed nor drawn, and a search that quarn refuses today (a pattern longer than its
# engines take) is drawn as a cross on the axis, so the curve grows when the limit goes.

SCALING_DATA = os.path.join(DATA, "scaling")
PLOTS = os.path.join(ROOT, "bench", "plots")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")
SCALING_BEGIN = "<!-- scaling figures: written by python3 bench/run.py --plots; the full run keeps them -->"
SCALING_END = "<!-- end of the scaling figures -->"

TEXT_SIZES_MB = (10, 20, 50, 100, 200, 500, 1000, 2000)
PATTERN_LENGTHS = (5, 10, 20, 29, 50, 100, 150, 200)
ERROR_COUNTS = tuple(range(9))
PATTERN_COUNTS = (10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000)
# The pattern-length, error and pattern-count curves search texts of this size (the text-size
# curve shows how the times grow from there).
CURVE_MB = 50
# A regular expression of 30 characters whose copies the paragraph corpus plants.
REGEX_30 = "squall (winds|gales) carried t"

STYLES = {
    "quarn": dict(color="#1f4e9c", linewidth=2.4, marker="o"),
    "quarn-coded": dict(color="#1f4e9c", linewidth=1.6, marker="s", linestyle="--"),
    "grep": dict(color="#7f7f7f", linewidth=1.4, marker="^"),
    "rg": dict(color="#d9730d", linewidth=1.4, marker="D", markersize=5),
    "ugrep": dict(color="#2a9d3f", linewidth=1.4, marker="v"),
    "cat": dict(color="#000000", linewidth=1.0, linestyle=":"),
}


def coded(pattern):
    """The same pattern with its first letter as a one-letter class: the class keeps it from the
    plain-pattern engines, so the bit-parallel (coded) engines search it."""
    return "[" + pattern[0] + "]" + pattern[1:]


def scaling_figures(passage, sizes, curve_mb):
    """Figures, each (file, heading, text, panels); a panel is (title, x label, x scale, xs, the
    text searched at x, series); a series is (label, style, tool, arguments at x or None)."""
    def prose(mb):
        return os.path.join(SCALING_DATA, "prose-%d.txt" % mb)
    paragraphs = os.path.join(SCALING_DATA, "paragraphs.txt")
    curve_prose = prose(curve_mb)

    def words(n):
        return os.path.join(SCALING_DATA, "patterns%d.txt" % n)
    p30 = passage[:30]
    return [
        ("text-size.svg", "Time against text size",
         "The prose corpus from 10 MB up (each size the start of the next), in the page cache;"
         " `cat` copies the text into the same pipe, for scale: where its time per byte grows"
         " too, the machine's memory sets the pace, not the tools.",
         [("exact word (quixotic)", "text size (MB)", "log", sizes, prose,
           [("quarn", "quarn", "quarn", lambda mb: ["quixotic"]),
            ("grep -F", "grep", "grep", lambda mb: ["-F", "quixotic"]),
            ("rg -F", "rg", "rg", lambda mb: ["-F", "quixotic"]),
            ("ugrep -F", "ugrep", "ugrep", lambda mb: ["-F", "quixotic"]),
            ("cat into the pipe", "cat", "cat", lambda mb: [])]),
          ("two errors (-2 magnolia)", "text size (MB)", "log", sizes, prose,
           [("quarn -2", "quarn", "quarn", lambda mb: ["-2", "magnolia"]),
            ("ugrep -Z2", "ugrep", "ugrep", lambda mb: ["-Z2", "magnolia"]),
            ("cat into the pipe", "cat", "cat", lambda mb: [])])]),
        ("pattern-length.svg", "Time against pattern length",
         f"The first 5 to 200 characters of a {len(passage)}-character passage planted in {curve_mb} MB of"
         " prose with a paragraph a line (about 380 characters a line), exact or with one or two"
         " errors. quarn searches the plain pattern with its plain-pattern engines (up to 255"
         " bytes), and the same pattern with its first letter as a class (`[s]quall ...`) with"
         " its bit-parallel engines, which hold 29 positions today. ugrep's approximate search"
         " never edits the pattern's first letter, so it may count fewer lines; the planted"
         " copies keep that letter, and a row says so where the counts still differ.",
         [("exact", "pattern length (characters)", "log", PATTERN_LENGTHS, lambda n: paragraphs,
           [("quarn, plain-pattern engines", "quarn", "quarn", lambda n: [passage[:n]]),
            ("quarn, bit-parallel engines", "quarn-coded", "quarn", lambda n: [coded(passage[:n])]),
            ("grep -F", "grep", "grep", lambda n: ["-F", passage[:n]]),
            ("rg -F", "rg", "rg", lambda n: ["-F", passage[:n]]),
            ("ugrep -F", "ugrep", "ugrep", lambda n: ["-F", passage[:n]])]),
          ("two errors (-2)", "pattern length (characters)", "log", PATTERN_LENGTHS, lambda n: paragraphs,
           [("quarn -2, plain-pattern engines", "quarn", "quarn", lambda n: ["-2", passage[:n]]),
            ("quarn -2, bit-parallel engines", "quarn-coded", "quarn", lambda n: ["-2", coded(passage[:n])]),
            ("ugrep -Z2", "ugrep", "ugrep", lambda n: ["-Z2", passage[:n]])])]),
        ("errors.svg", "Time against errors",
         "The first 30 characters of the passage (`%s`), and a regular expression of 30"
         " characters (`%s`), in the paragraph corpus, with 0 to 8 errors. grep and rg have no"
         " approximate search: they are drawn at 0 errors; ugrep searches exactly there, with"
         " -Z1 to -Z8 beyond." % (p30, REGEX_30),
         [("30-character pattern", "errors", "linear", ERROR_COUNTS, lambda k: paragraphs,
           [("quarn, plain-pattern engines", "quarn", "quarn", lambda k: ["-%d" % k, p30]),
            ("quarn, bit-parallel engines", "quarn-coded", "quarn", lambda k: ["-%d" % k, coded(p30)]),
            ("grep -F", "grep", "grep", lambda k: ["-F", p30] if k == 0 else None),
            ("rg -F", "rg", "rg", lambda k: ["-F", p30] if k == 0 else None),
            ("ugrep (-Zk)", "ugrep", "ugrep", lambda k: ["-F", p30] if k == 0 else ["-Z%d" % k, p30])]),
          ("30-character regular expression", "errors", "linear", ERROR_COUNTS, lambda k: paragraphs,
           [("quarn, regular-expression engines", "quarn", "quarn", lambda k: ["-%d" % k, REGEX_30]),
            ("grep -E", "grep", "grep", lambda k: ["-E", REGEX_30] if k == 0 else None),
            ("rg", "rg", "rg", lambda k: [REGEX_30] if k == 0 else None),
            ("ugrep (-Zk)", "ugrep", "ugrep", lambda k: [REGEX_30] if k == 0 else ["-Z%d" % k, REGEX_30])])]),
        ("pattern-count.svg", "Time against the number of patterns (-f)",
         f"Lists of 10 to 100,000 words (each the start of the next; vocabulary words and words"
         f" that do not occur) on {curve_mb} MB of prose; the peers with -F -f.",
         [("-f word list", "patterns", "log", PATTERN_COUNTS, lambda n: curve_prose,
           [("quarn -f", "quarn", "quarn", lambda n: ["-f", words(n)]),
            ("grep -F -f", "grep", "grep", lambda n: ["-F", "-f", words(n)]),
            ("rg -F -f", "rg", "rg", lambda n: ["-F", "-f", words(n)]),
            ("ugrep -F -f", "ugrep", "ugrep", lambda n: ["-F", "-f", words(n)])])]),
    ]


def cut_prefix(src, dst, nbytes):
    """The first nbytes of src and the rest of the line there."""
    with open(src, "rb") as f, open(dst, "wb") as out:
        left = nbytes
        while left > 0:
            chunk = f.read(min(left, 1 << 24))
            if not chunk:
                return
            out.write(chunk)
            left -= len(chunk)
        rest = f.readline()
        out.write(rest)


def make_scaling_corpora(quick):
    """Generates the scaling corpora into bench/data/scaling, the largest text sizes left out when
    the disk has no room for them (or the memory none to keep them cached). Returns the sizes
    kept, the size of the curves' texts, and notes on the sizes left out."""
    asked = [mb for mb in TEXT_SIZES_MB if mb <= (100 if quick else TEXT_SIZES_MB[-1])]
    curve_mb = 10 if quick else CURVE_MB
    request = " ".join(map(str, asked + [curve_mb]))
    stamp = os.path.join(SCALING_DATA, "stamp")
    # The stamp holds the request and the sizes made for it; the same request reuses them.
    if os.path.exists(stamp):
        lines = open(stamp).read().split("\n")
        if lines[0] == request:
            sizes = [int(mb) for mb in lines[1].split()]
            return sizes, curve_mb, lines[2:-1]
    shutil.rmtree(SCALING_DATA, ignore_errors=True)
    os.makedirs(SCALING_DATA)
    free = shutil.disk_usage(SCALING_DATA).free
    available = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                available = int(line.split()[1]) * 1024
    sizes = list(asked)
    notes = []
    margin = 1 << 30
    while sizes[-1] > curve_mb and (sum(sizes) + curve_mb) * 1000000 + margin > free:
        notes.append(f"- Text size {sizes[-1]} MB left out: {free / 1e9:.1f} GB free on the disk.")
        sizes.pop()
    while sizes[-1] > curve_mb and sizes[-1] * 1000000 * 2 > available:
        notes.append(f"- Text size {sizes[-1]} MB left out: {available / 1e9:.1f} GB of memory"
                     " available, too little to keep the text in the page cache.")
        sizes.pop()
    gen = os.path.join(SCALING_DATA, "gen_corpus")
    sh(["g++", "-O2", "-o", gen, os.path.join(ROOT, "bench", "gen_corpus.cpp")])
    sh([gen, "--scaling", SCALING_DATA, str(sizes[-1]), str(curve_mb)])
    largest = os.path.join(SCALING_DATA, "prose-%d.txt" % sizes[-1])
    os.rename(os.path.join(SCALING_DATA, "prose.txt"), largest)
    for mb in sizes[:-1]:
        cut_prefix(largest, os.path.join(SCALING_DATA, "prose-%d.txt" % mb), mb * 1000000)
    open(stamp, "w").write("\n".join([request, " ".join(map(str, sizes))] + notes + [""]))
    return sizes, curve_mb, notes


def search_once(argv):
    """Runs argv once: (lines written, exit status, first line of its messages, seconds)."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, env=env())
        lines = 0
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            lines += chunk.count(b"\n")
        status = proc.wait()
        seconds = time.monotonic() - start
        err.seek(0)
        message = err.read().decode("utf-8", "replace").strip().split("\n")[0]
    return lines, status, message, seconds


def measure_point(series, x, path, runs):
    """Counts every series' lines at x, then times those that agree with the first to count.
    Returns {label: {"state": "ok" | "refused" | "other count" | "failed", ...}}."""
    points = {}
    reference = None
    for label, style, tool, args_at in series:
        args = args_at(x)
        if args is None:
            continue
        if tool == "cat":
            points[label] = {"state": "ok", "argv": ["cat", path], "first": None}
            continue
        argv = command_on(tool, args, path)
        lines, status, message, seconds = search_once(argv)
        # quarn's status is the number of lines it selected; a refused pattern is a message and
        # status 2 with nothing written, another failure status 255 or a signal.
        refused = tool == "quarn" and lines == 0 and status == 2 and message
        failed = status < 0 or (status == 255 and lines == 0 and message) if tool == "quarn" else status > 1
        if status < 0:
            message = "killed by signal %d" % -status
        if refused or failed:
            why = message.split(": ", 1)[-1] if message.startswith(argv[0]) else message
            why = why.replace(SCALING_DATA + os.sep, "")
            points[label] = {"state": "refused" if refused else "failed", "why": why}
            continue
        if reference is None:
            reference = (label, lines, tool)
        if lines != reference[1]:
            points[label] = {"state": "other count", "lines": lines,
                             "why": why_different(args) if tool != "quarn" else "a fault: the two engines must agree"}
            continue
        points[label] = {"state": "ok", "argv": argv, "first": seconds, "lines": lines}
    for label, point in points.items():
        if point["state"] != "ok":
            continue
        first = point.pop("first")
        # A search of a second or more is timed fewer times: the counting run has warmed the
        # cache, and the curves care for factors, not for per cents.
        if first is not None and first >= 2.0:
            n, warmup = 1, 0
        elif first is not None and first >= 0.5:
            n, warmup = min(runs, 3), 0
        else:
            n, warmup = runs, 1
        point["seconds"] = median_seconds(point.pop("argv"), n, warmup=warmup)
        point["runs"] = n
    return points, reference


def format_point(point):
    if point is None:
        return ""
    if point["state"] == "ok":
        seconds = point["seconds"]
        return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"
    if point["state"] == "other count":
        return "other count (%d)" % point["lines"]
    return point["state"]


def x_text(x, xlabel):
    return "%d MB" % x if xlabel.startswith("text size") else "{:,}".format(x)


def draw_figure(path, heading, panels, results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    from matplotlib.transforms import blended_transform_factory
    # Fixed ids and no date: the same figures make the same file.
    plt.rcParams["svg.hashsalt"] = "quarn-bench"
    plt.rcParams["svg.fonttype"] = "none"
    fig, axes = plt.subplots(1, len(panels), figsize=(6.4 * len(panels), 5.4), squeeze=False)
    for ax, (title, xlabel, xscale, xs, _, series) in zip(axes[0], panels):
        for label, style, tool, _ in series:
            got = results[title].get(label, {})
            drawn = [(x, got[x]["seconds"] * 1000) for x in xs if got.get(x, {}).get("state") == "ok"]
            if drawn:
                ax.plot([x for x, _ in drawn], [ms for _, ms in drawn], label=label, **STYLES[style])
        # Room under the lowest point for the crosses of refused searches, drawn last so that the
        # legend lists them after the curves.
        ax.set_yscale("log")
        low, high = ax.get_ylim()
        if 0 < low < high:
            ax.set_ylim(low / (high / low) ** 0.1, high)
        for label, style, tool, _ in series:
            got = results[title].get(label, {})
            refused = [x for x in xs if got.get(x, {}).get("state") == "refused"]
            if refused:
                st = STYLES[style]
                ax.plot(refused, [0.03] * len(refused), linestyle="none", marker="x", markersize=8,
                        markeredgewidth=2, color=st["color"], clip_on=False,
                        transform=blended_transform_factory(ax.transData, ax.transAxes),
                        label=label + ": refused today")
        ax.set_xscale(xscale)
        ax.set_xticks(list(xs))
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: "{:,}".format(int(v))))
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.yaxis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_minor_formatter(NullFormatter())
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: "%g s" % (v / 1000) if v >= 1000 else "%g ms" % v))
        ax.tick_params(axis="x", labelsize=8)
        ax.set_xlabel(xlabel)
        ax.set_ylabel("time (log scale)")
        ax.set_title(title)
        ax.grid(True, which="major", alpha=0.35)
        ax.grid(True, which="minor", alpha=0.12)
        ax.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=2, frameon=False)
    fig.suptitle(heading)
    fig.tight_layout()
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


def tool_versions():
    out = []
    for tool in ("grep", "rg", "ugrep", "hyperfine"):
        r = subprocess.run([tool, "--version"], capture_output=True, text=True)
        out.append(r.stdout.split("\n")[0].strip())
    return ", ".join(out)


def ensure_matplotlib():
    """matplotlib from Debian's package, for the system's Python: installs it when missing and
    runs this script again under /usr/bin/python3 when another Python started it."""
    try:
        import matplotlib  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if subprocess.run([system, "-c", "import matplotlib"], capture_output=True).returncode != 0:
        sh(["apt-get", "update", "-qq"])
        sh(["apt-get", "install", "-y", "-qq", "python3-matplotlib"],
           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system] + sys.argv)


def scaling_section():
    """The scaling figures of bench/RESULTS.md as they stand, markers included ("" if none)."""
    if not os.path.exists(RESULTS):
        return ""
    text = open(RESULTS).read()
    begin, end = text.find(SCALING_BEGIN), text.find(SCALING_END)
    if begin < 0 or end < begin:
        return ""
    return text[begin:end + len(SCALING_END)] + "\n"


def run_scaling(opts):
    ensure_matplotlib()
    load = os.getloadavg()[0]
    setup(opts.quick, main_corpora=False)
    sizes, curve_mb, notes = make_scaling_corpora(opts.quick)
    passage = open(os.path.join(SCALING_DATA, "passage.txt")).read().strip()
    os.makedirs(PLOTS, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    started = time.monotonic()
    body = []
    for name, heading, text, panels in scaling_figures(passage, sizes, curve_mb):
        results = {}
        body += ["", "### " + heading, "", text, "", "![%s](plots/%s)" % (heading, name)]
        for title, xlabel, xscale, xs, path_at, series in panels:
            results[title] = {label: {} for label, *_ in series}
            references = {}
            for x in xs:
                points, reference = measure_point(series, x, path_at(x), opts.runs)
                references[x] = reference
                for label, point in points.items():
                    results[title][label][x] = point
                print(f"{heading}, {title}, {x}: done", file=sys.stderr)
            labels = [label for label, *_ in series]
            body += ["", f"{title}:", "",
                     "| %s | lines | %s |" % (xlabel.split(" (")[0], " | ".join(labels)),
                     "|---|---|" + "---|" * len(labels)]
            for x in xs:
                ref = references[x]
                lines = "" if ref is None else (str(ref[1]) if ref[0] == labels[0] else "%d (%s's count)" % (ref[1], ref[2]))
                body.append("| %s | %s | %s |" % (x_text(x, xlabel), lines,
                                                   " | ".join(format_point(results[title][l].get(x)) for l in labels)))
            for label in labels:
                for state in ("refused", "failed"):
                    xs_state = [x for x in xs if results[title][label].get(x, {}).get("state") == state]
                    if xs_state:
                        why = results[title][label][xs_state[0]]["why"]
                        notes.append(f"- {heading}, {title}: {label} {state} at"
                                     f" {', '.join(x_text(x, xlabel) for x in xs_state)}: \"{why}\".")
                for x in xs:
                    point = results[title][label].get(x)
                    if point and point["state"] == "other count":
                        notes.append(f"- {heading}, {title}, {x_text(x, xlabel)}: {label} counts"
                                     f" {point['lines']} lines, {references[x][0]} {references[x][1]};"
                                     f" not timed nor drawn. Why: {point['why']}.")
        draw_figure(os.path.join(PLOTS, name), heading, panels, results)
    minutes = (time.monotonic() - started) / 60
    # The load before the run began: other work then, not this run's own searches.
    busy = load >= 1.0
    head = [SCALING_BEGIN, "## Scaling", ""]
    if busy:
        head += [f"**Preliminary**: measured while the machine was busy (load average {load:.1f} on"
                 f" {cores} cores when the run began), to check the script; rerun"
                 " `python3 bench/run.py --plots` on a quiet machine for figures to quote.", ""]
    head += [f"Medians of {opts.runs} runs after one warm-up (searches of half a second or more: 3"
             " runs, of two seconds or more: one, after the counting run); output through a pipe;"
             f" C locale; {tool_versions()}; {minutes:.1f} minutes in all"
             f"{' (quick slices)' if opts.quick else ''}. A tool whose count differs from the"
             " first count of its row is listed below and neither timed nor drawn; a search"
             " that quarn refuses today is a cross on the axis."]
    tail = ["", "Notes:"] + (notes or ["- none"]) + [SCALING_END]
    section = "\n".join(head + body + tail) + "\n"
    text = open(RESULTS).read() if os.path.exists(RESULTS) else "# Benchmark results\n"
    old = scaling_section()
    text = text.replace(old, section) if old else text.rstrip("\n") + "\n\n" + section
    open(RESULTS, "w").write(text)
    print(section)


# Targets of the scenarios that show the matches: the scenario, the peer, and the factor by which
# quarn is to be faster than it (its time over quarn's at least this).
TARGETS = [
    ("--color=always, 65,000 lines (there)", "rg", 1.0, "--color=always at least as fast as rg --color=always"),
    ("--json, 65,000 lines (there)", "rg", 1.0, "--json at least as fast as rg --json"),
    ("--color=always, -2 with a class", "ugrep", 3.0,
     "-2 --color=always at least 3 times as fast as ugrep -Z2 --color=always"),
]
# qgrep is to take as long as quarn2 within this fraction.
QGREP_MARGIN = 0.05


def format_ms(t):
    return f"{t * 1000:.1f} ms" if t is not None else "not timed"


def qgrep_table(rows):
    """qgrep beside quarn2 in every scenario where it has a row, with the fastest other tool."""
    by_name = {}
    for name, tool, t, ratio, rss, cnt in rows:
        by_name.setdefault(name, {})[tool] = t
    out = ["", "qgrep (grep's options over quarn's engines) against quarn2, in every scenario where"
           f" qgrep has a row; within {QGREP_MARGIN:.0%} is the aim:", "",
           "| scenario | quarn2 | qgrep | qgrep / quarn2 | fastest peer |", "|---|---|---|---|---|"]
    for name, times in by_name.items():
        if "qgrep" not in times:
            continue
        q, g = times.get("quarn"), times["qgrep"]
        ratio = f"{g / q:.2f}" if g is not None and q else ""
        if ratio and g / q > 1 + QGREP_MARGIN:
            ratio += f" (over {QGREP_MARGIN:.0%})"
        peers = [(t, tool) for tool, t in times.items() if tool not in ("quarn", "qgrep") and t is not None]
        best = "%s %s" % (min(peers)[1], format_ms(min(peers)[0])) if peers else ""
        out.append(f"| {name} | {format_ms(q)} | {format_ms(g)} | {ratio} | {best} |")
    return out if len(out) > 5 else []


def targets_list(rows):
    ratios = {(name, tool): ratio for name, tool, t, ratio, rss, cnt in rows}
    out = []
    for name, peer, factor, what in TARGETS:
        if not any(n == name for n, _ in ratios):
            continue
        ratio = ratios.get((name, peer))
        state = ("not measured (%s not timed)" % peer if ratio is None
                 else f"{'met' if ratio >= factor else 'not met'} ({peer} / quarn {ratio:.2f})")
        out.append(f"- {what}: {state}.")
    return ["", "Targets of the scenarios that show the matches:"] + out if out else []


def python_group(opts):
    """python/benchmark.py on the prose corpus: the module's finditer against quarn2 -c, against
    Python's regex module on a slice, and its Dask grep with one worker process against four.
    Returns the lines of its section; a missing module or Dask is a note, not a failure."""
    out = ["", "## Python", "",
           "python/benchmark.py: `Pattern.finditer` over the prose corpus held in memory against quarn2 -c on"
           " the same file; Python's regex module with the same errors on a slice at the start of the"
           " corpus (on the whole it takes too long); `quarn.dask.grep` on copies of the corpus"
           f" ({'200 MB' if opts.quick else '2 GB'}) computed on a local cluster of 1 and of 4 worker"
           " processes. Aims: finditer within 10% of -c, at least 100 times as fast as regex, 4 workers"
           " at least 3 times as fast as 1."]
    module = os.path.join(PYTHON_MODULE, "quarn")
    e = dict(env(), PYTHONPATH=PYTHON_MODULE)
    if not os.path.isdir(module) or not any(f.startswith("_quarn") for f in os.listdir(module)):
        return out + ["", "Skipped: the module quarn was not built (the interpreter's headers,"
                      " Debian's python3-dev, are missing)."]
    probe = subprocess.run([PYTHON, "-c", "import quarn"], capture_output=True, text=True, env=e)
    if probe.returncode != 0:
        last = (probe.stderr.strip().split("\n") or [""])[-1]
        return out + ["", f"Skipped: the module quarn does not import ({last})."]
    args = [PYTHON, os.path.join(ROOT, "python", "benchmark.py"), "--quarn", QUARN,
            "--corpus", os.path.join(DATA, "prose.txt"), "--runs", str(opts.runs)]
    dask_mb = 200 if opts.quick else 2000
    notes = []
    if subprocess.run([PYTHON, "-c", "import dask.bag, distributed"], capture_output=True, env=e).returncode != 0:
        args.append("--no-dask")
        notes.append("Dask left out: the modules dask and distributed (Debian's python3-dask and"
                     " python3-distributed) are missing.")
    elif shutil.disk_usage(DATA).free < dask_mb * 1000000 + (1 << 30):
        args.append("--no-dask")
        notes.append(f"Dask left out: the disk has no room for the {dask_mb} MB of copies.")
    else:
        args += ["--dask-mb", str(dask_mb)]
    r = subprocess.run(args, capture_output=True, text=True, env=e)
    # A blank line before each table, so that Markdown does not read it as part of its heading.
    text = []
    for line in r.stdout.replace(ROOT + os.sep, "").rstrip("\n").split("\n"):
        if line.startswith("|") and text and text[-1] and not text[-1].startswith("|"):
            text.append("")
        text.append(line)
    text = "\n".join(text)
    if r.returncode != 0:
        last = (r.stderr.strip().split("\n") or [""])[-1]
        notes.append(f"python/benchmark.py stopped with status {r.returncode} ({last}); the tables"
                     " above are what it wrote before.")
    return out + ["", text] + (["", "Notes:"] + ["- " + n for n in notes] if notes else [])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small corpora (20 MB prose, 10 MB DNA)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default=None)
    ap.add_argument("--no-trees", action="store_true", help="leave out the tree scenarios")
    ap.add_argument("--no-python", action="store_true", help="leave out the Python group")
    ap.add_argument("--plots", action="store_true",
                    help="only the scaling curves: their tables in bench/RESULTS.md, SVGs in bench/plots")
    opts = ap.parse_args()
    if opts.plots:
        run_scaling(opts)
        return
    # The load before the run began is other work; the highest before a scenario shows whether it
    # came later (this run's own searches add about one, its tree searches a core each).
    load_before = os.getloadavg()[0]
    load_peak = load_before
    started = time.monotonic()
    setup(opts.quick)
    rows = []
    notes = []
    limits = {}
    for corpus in ("prose", "dna", "utf8"):
        limits[corpus] = median_seconds(["cat", os.path.join(DATA, corpus + ".txt")], opts.runs)
    for name, corpus, qargs, peers, *rest in SCENARIOS:
        if opts.only and opts.only not in name:
            continue
        load_peak = max(load_peak, os.getloadavg()[0])
        locale = rest[0] if rest else "C"
        want, _ = count_lines("quarn", qargs, corpus, locale)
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
            got, failure = count_lines(tool, pargs, corpus, locale)
            if failure:
                notes.append(f"- {name}: {tool} fails (\"{failure}\"); not timed.")
                rows.append((name, tool, None, None, None, got))
                continue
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
            load_peak = max(load_peak, os.getloadavg()[0])
            counting = "-c" in qargs
            argv = tree_command("quarn", qargs, tree)
            want, _ = tree_count(argv, counting)
            qtime = median_seconds(argv, opts.runs)
            rows.append((name, "quarn", qtime, 1.0, peak_rss_kib(argv), want))
            for tool, pargs in peers.items():
                if tool != "qgrep" and not shutil.which(tool):
                    continue
                argv = tree_command(tool, pargs, tree)
                got, failure = tree_count(argv, counting)
                if failure:
                    notes.append(f"- {name}: {tool} fails (\"{failure}\"); not timed.")
                    rows.append((name, tool, None, None, None, got))
                    continue
                if got != want:
                    notes.append(f"- {name}: {tool} counts {got}, quarn {want}; not timed."
                                 f" Why: {why_tree_different(tool, pargs, tree)}.")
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
    python = []
    if not opts.no_python and (not opts.only or opts.only in "Python"):
        load_peak = max(load_peak, os.getloadavg()[0])
        python = python_group(opts)
        print("Python: done", file=sys.stderr)
    minutes = (time.monotonic() - started) / 60
    cores = len(os.sched_getaffinity(0))
    sizes = {c: os.path.getsize(os.path.join(DATA, c + ".txt")) for c in ("prose", "dna", "utf8")}
    lines = ["# Benchmark results", ""]
    if load_before >= 1.0:
        lines += [f"**Preliminary**: measured while the machine was busy (load average {load_before:.1f}"
                  f" on {cores} cores when the run began), to check the script; rerun"
                  " `python3 bench/run.py` on a quiet machine for figures to quote.", ""]
    lines += [f"Corpora: prose {sizes['prose'] / 1e6:.0f} MB, DNA {sizes['dna'] / 1e6:.0f} MB,"
              f" UTF-8 prose {sizes['utf8'] / 1e6:.0f} MB"
              f"{' (quick slices)' if opts.quick else ''}; {opts.runs} runs each after one warm-up;"
              " output through a pipe; C locale (UTF-8 scenarios: C.UTF-8).",
              f"Page-cache limit (cat of the corpus): prose {limits['prose'] * 1000:.1f} ms,"
              f" DNA {limits['dna'] * 1000:.1f} ms.",
              f"Load average (1 minute) {load_before:.1f} when the run began, at most {load_peak:.1f} before"
              f" a scenario, on {cores} cores; {minutes:.0f} minutes in all."]
    if rows:
        lines += ["", "| scenario | tool | median | peer time / quarn time | peak memory | lines |",
                  "|---|---|---|---|---|---|"]
    for name, tool, t, ratio, rss, cnt in rows:
        rr = "" if tool == "quarn" else (f"{ratio:.2f}" if ratio is not None else "")
        mm = f"{rss / 1024:.1f} MiB" if rss and rss > 0 else ""
        lines.append(f"| {name} | {tool} | {format_ms(t)} | {rr} | {mm} | {cnt} |")
    lines += qgrep_table(rows) + targets_list(rows)
    if scaling:
        one = scaling[0][1]
        lines += ["", "Scaling on the tree of 1 MB files (quarn -r -c, workers given with -j):", "",
                  "| workers | median | speed-up over -j1 |", "|---|---|---|"]
        lines += [f"| {jobs} | {t * 1000:.1f} ms | {one / t:.2f} |" for jobs, t in scaling]
    if notes:
        lines += ["", "Disagreements and failures (the peer was not timed):"] + notes
    lines += python
    kept = scaling_section()
    open(RESULTS, "w").write("\n".join(lines) + "\n" + ("\n" + kept if kept else ""))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
