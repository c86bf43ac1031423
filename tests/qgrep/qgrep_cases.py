#!/usr/bin/env python3
"""qgrep's own behaviour, where there is no grep to compare with or the comparison needs a set-up.

Usage: qgrep_cases.py QGREP

A table of cases (arguments, files, standard input, expected standard output, standard error and
exit status), each run in a fresh folder in the C.UTF-8 locale, and a few checks that need more
than a table: a failed write, standard input left after the last selected line, records longer
than a block, and which lines of a file with a NUL byte after its first block are printed.
"""

import os
import subprocess
import sys
import tempfile

QGREP = None

USAGE = b"Usage: qgrep [OPTION]... PATTERNS [FILE]...\nTry 'qgrep --help' for more information.\n"

# (name, arguments, files, standard input, stdout, stderr, status)
CASES = [
    # Patterns as grep reads them, and grep's messages for those it refuses: one line for every
    # refused pattern; warnings, and then a later refusal, only when the compiler took them all.
    ("basic regular expression", ["a.b", "f"], {"f": b"a.b\naxb\nab\n"}, b"", b"a.b\naxb\n", b"", 0),
    ("extended alternation", ["-E", "a|b", "f"], {"f": b"a\nc\nb\n"}, b"", b"a\nb\n", b"", 0),
    ("plain -G pattern searched", ["a+b", "f"], {"f": b"a+b\nab\n"}, b"", b"a+b\n", b"", 0),
    ("-F takes the characters", ["-F", "a.b", "f"], {"f": b"a.b\naxb\n"}, b"", b"a.b\n", b"", 0),
    ("-P refused", ["-P", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: Perl-compatible regular expressions (-P) are not supported\n", 2),
    ("every refused pattern", ["-E", "-e", "a(", "-e", "x", "-e", "[b"], {}, b"", b"",
     b"qgrep: Unmatched ( or \\(\nqgrep: Unmatched [, [^, [:, [., or [=\n", 2),
    ("warnings, then the later refusal", ["-E", "-e", "*a", "-e", "[:alpha:]", "-e", "+b"], {}, b"", b"",
     b"qgrep: warning: * at start of expression\nqgrep: character class syntax is [[:space:]], not [:space:]\n", 2),
    ("warning and search", ["-E", "+a", "f"], {"f": b"a\nb\n"}, b"", b"a\n", b"qgrep: warning: + at start of expression\n", 0),
    ("back-reference refused", ["\\(a\\)\\1", "f"], {"f": b"aa\n"}, b"", b"",
     b"qgrep: back-references (\\1 to \\9) are not supported\n", 2),
    ("bad back-reference", ["-E", "(a)\\2"], {}, b"", b"", b"qgrep: Invalid back reference\n", 2),
    ("best: one count for all files", ["--best", "colour", "e2", "e1", "e0"],
     {"e2": b"colr\n", "e1": b"colur\nclr\n", "e0": b"no\n"}, b"", b"e1:colur\n", b"", 0),
    ("best on a pipe", ["--best", "-n", "colour"], {}, b"x\ncolr\n", b"2:colr\n", b"", 0),
    ("best finds nothing", ["--best", "zzzz", "f"], {"f": b"a\n"}, b"", b"", b"", 1),
    ("best warns once", ["--best", "-E", "+colour", "f"], {"f": b"colr\n"}, b"", b"colr\n",
     b"qgrep: warning: + at start of expression\n", 0),
    ("no errors is exact search", ["--errors=0", "a", "f"], {"f": b"a\nb\n"}, b"", b"a\n", b"", 0),
    ("errors out of range", ["--errors=9", "a"], {}, b"", b"",
     "qgrep: invalid argument \u2018" "9\u2019 for \u2018--errors\u2019 (a number from 0 to 8)\n".encode(), 2),
    ("errors", ["--errors=1", "-o", "colour", "f"], {"f": b"the color red\nno\n"}, b"", b"color\n", b"", 0),
    ("pattern no longer than the errors", ["--errors=2", "ab", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: with --errors=2 a pattern needs more than 2 characters\n", 2),
    ("costs", ["--errors=2", "--insert-cost=2", "--substitute-cost=3", "--delete-cost=3", "abcdef", "f"],
     {"f": b"abXcdef\nabXXcdef\nabcdef\n"}, b"", b"abXcdef\nabcdef\n", b"", 0),
    ("a regular expression with more than 4 errors", ["--errors=5", "-E", "abcdefghij(kl|mn)", "f"],
     {"f": b"abXdeXghXjkl\nabcdefghijmn\nzzzz\n"}, b"", b"abXdeXghXjkl\nabcdefghijmn\n", b"", 0),
    ("word assertion inside with errors", ["--errors=1", "ab\\<cd", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: '\\<' inside the pattern cannot be searched with errors\n", 2),
    ("and, not", ["--and", "b", "--not", "c", "a", "f"], {"f": b"ab\nabc\na\nba\n"}, b"", b"ab\nba\n", b"", 0),
    ("bool query", ["--bool", "-o", "a|x -c b|e", "f"], {"f": b"ab d\nxe\nabdc\nade\nb d\n"}, b"",
     b"a\nb\nx\ne\na\ne\n", b"", 0),
    ("bool groups", ["--bool", "(a b)|c -d", "f"], {"f": b"ab\nc\nacd\nba d\na\n"}, b"", b"ab\nc\n", b"", 0),
    ("bool query refused", ["--bool", "a (b", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --bool: a '(' of the query has no ')'\n", 2),
    ("null data", ["-z", "-o", "a.b", "f"], {"f": b"a\nb\0ab\0"}, b"", b"a\nb\0", b"", 0),
    # grep's rules that its matchers bring, where GNU grep 3.8 was the oracle.
    ("-i makes [:lower:] letters", ["-i", "-o", "\\b[[:lower:]]", "f"], {"f": "\u65e5\u672c\n".encode()}, b"",
     "\u65e5\n".encode(), b"", 0),
    ("-m 0 reads no pattern", ["-m", "0", "-E", "a(", "f"], {"f": b"a\n"}, b"", b"", b"", 1),
    ("a quantifier after a word assertion", ["-E", "-c", "\\<{,2}", "f"], {"f": b"x\n{,2}\n"}, b"", b"0\n",
     b"qgrep: warning: {...} at start of expression\n", 1),
    ("a leading interval applies to nothing", ["-E", "-c", "{1}a", "f"], {"f": b"a\n1}a\n"}, b"", b"2\n",
     b"qgrep: warning: {...} at start of expression\n", 0),
    ("-x with the pattern's own anchors", ["-x", "-E", "^a(b|c)*$", "f"], {"f": b"ab\nxab\na\n"}, b"", b"ab\na\n",
     b"", 0),
    ("-w tries an empty match only as the longest", ["-w", "-c", ".\\{0,1\\}", "f"], {"f": b"ab, cd\nx\n"}, b"",
     b"1\n", b"", 0),
    ("-w takes several patterns as one", ["-w", "-c", "-e", "\\W", "-e", "", "f"], {"f": b"a  b\n"}, b"", b"0\n",
     b"", 1),
    ("a long row of characters with errors", ["--errors=2", "-c", "the lighthouse keeper counted the waves", "f"],
     {"f": b"the lighthose keeper countd the waves\n"}, b"", b"1\n", b"", 0),
    ("json events, context, bytes", ["--json", "-A1", "a", "f"], {"f": b"a\xff\nb\nc\na\"\n"}, b"",
     b'{"type":"begin","data":{"path":{"text":"f"}}}\n'
     b'{"type":"match","data":{"path":{"text":"f"},"lines":{"bytes":"Yf8K"},"line_number":1,"absolute_offset":0,'
     b'"submatches":[{"match":{"text":"a"},"start":0,"end":1,"errors":0}]}}\n'
     b'{"type":"context","data":{"path":{"text":"f"},"lines":{"text":"b\\n"},"line_number":2,"absolute_offset":3,'
     b'"submatches":[]}}\n'
     b'{"type":"match","data":{"path":{"text":"f"},"lines":{"text":"a\\"\\n"},"line_number":4,"absolute_offset":7,'
     b'"submatches":[{"match":{"text":"a"},"start":0,"end":1,"errors":0}]}}\n'
     b'{"type":"end","data":{"path":{"text":"f"},"binary_offset":null,"stats":{"searches":1,"searches_with_match":1,'
     b'"bytes_searched":10,"bytes_printed":517,"matched_lines":2,"matches":2}}}\n'
     b'{"data":{"stats":{"searches_with_match":1,"matched_lines":2}},"type":"summary"}\n', b"", 0),
    ("json of nothing", ["--json", "z", "f"], {"f": b"a\n"}, b"",
     b'{"data":{"stats":{"searches_with_match":0,"matched_lines":0}},"type":"summary"}\n', b"", 1),
    ("json without counts", ["--json", "-c", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --json cannot be used with -c\n", 2),
    ("json not sorted", ["--json", "--sort=errors", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --json cannot be used with --sort\n", 2),
    ("sorted by errors", ["--sort=errors", "--errors=1", "-n", "colour", "f", "g"],
     {"f": b"colur\ncolour\n", "g": b"color\nx colour\n"}, b"", b"f:2:colour\ng:2:x colour\nf:1:colur\ng:1:color\n",
     b"", 0),
    ("sorted without context", ["--sort=errors", "-C1", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --sort=errors cannot be used with context lines (-A, -B, -C)\n", 2),
    ("sort key checked", ["--sort=size", "a"], {}, b"", b"",
     "qgrep: invalid argument \u2018size\u2019 for \u2018--sort\u2019\nValid arguments are:\n  - \u2018errors\u2019\n".encode()
     + USAGE, 1),
    ("jobs accepted", ["-j", "4", "a", "f"], {"f": b"a\n"}, b"", b"a\n", b"", 0),
    ("jobs checked", ["-j", "0", "a"], {}, b"", b"", "qgrep: invalid number of jobs: \u2018" "0\u2019\n".encode(), 2),
    # grep's abbreviations keep their meaning beside qgrep's own long options.
    ("grep's prefix wins", ["--be", "1", "b", "f"], {"f": b"a\nb\n"}, b"", b"a\nb\n", b"", 0),
    ("qgrep's own prefix", ["--er=0", "a", "f"], {"f": b"a\n"}, b"", b"a\n", b"", 0),
    ("qgrep's ambiguous prefix", ["--j", "1", "a"], {}, b"", b"",
     b"qgrep: option '--j' is ambiguous; possibilities: '--jobs' '--json'\n" + USAGE, 2),
    ("-Z is grep's --null", ["-lZ", "a", "f", "g"], {"f": b"a\n", "g": b"a\n"}, b"", b"f\0g\0", b"", 0),
    # grep's messages with qgrep's name.
    ("unknown option", ["--frobnicate"], {}, b"", b"", b"qgrep: unrecognized option '--frobnicate'\n" + USAGE, 2),
    ("no pattern", [], {}, b"", b"", USAGE, 2),
    ("missing file", ["a", "nothing"], {}, b"", b"", b"qgrep: nothing: No such file or directory\n", 2),
    ("a directory", ["a", "d"], {"d/f": b"a\n"}, b"", b"", b"qgrep: d: Is a directory\n", 2),
    ("version", ["--version"], {}, b"", None, b"", 0),
    ("help", ["--help"], {}, b"", None, b"", 0),
    ("help for a bad colour", ["--color=sometimes", "a"], {}, b"", None, b"", 0),
]


def run(args, files, stdin, env_extra=None, stdin_file=None):
    with tempfile.TemporaryDirectory() as folder:
        for name, data in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        env.update(env_extra or {})
        result = subprocess.run([QGREP] + args, cwd=folder, env=env, input=stdin, capture_output=True, timeout=60)
        return result.stdout, result.stderr, result.returncode


def check(name, got, want, failures, labels=("stdout", "stderr", "status")):
    for label, g, w in zip(labels, got, want):
        if w is not None and g != w:
            failures.append("%s: %s is %r, expected %r" % (name, label, g[:300] if isinstance(g, bytes) else g,
                                                             w[:300] if isinstance(w, bytes) else w))


def table_cases(failures):
    for name, args, files, stdin, out, err, status in CASES:
        got = run(args, files, stdin)
        check(name, got, (out, err, status), failures)
        if name == "version" and not got[0].startswith(b"qgrep (quarn) "):
            failures.append("version: %r" % got[0])
        if name.startswith("help") and not got[0].startswith(b"Usage: qgrep [OPTION]... PATTERNS [FILE]...\n"):
            failures.append("%s: %r" % (name, got[0][:100]))


def write_error(failures):
    # A full device: the first failed write ends the run with grep's message and status 2.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f")
        with open(path, "wb") as f:
            f.write(b"a line\n" * 100000)
        with open("/dev/full", "wb") as full:
            result = subprocess.run([QGREP, "line", path], stdout=full, stderr=subprocess.PIPE, timeout=60,
                                    env={"LC_ALL": "C.UTF-8"})
        check("write error", (result.stderr, result.returncode),
              (b"qgrep: write error: No space left on device\n", 2), failures, ("stderr", "status"))


def standard_input_after_max_count(failures):
    # With -m, a seekable standard input is left right after the last selected line, so that the
    # next reader of it goes on from there.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f")
        with open(path, "wb") as f:
            f.write(b"one\ntwo a\nthree\nfour a\nfive\n")
        with open(path, "rb") as f:
            result = subprocess.run(["sh", "-c", '"$0" -m1 a; cat', QGREP], stdin=f, capture_output=True, timeout=60)
        check("-m leaves standard input", (result.stdout,), (b"two a\nthree\nfour a\nfive\n",), failures)


def long_records(failures):
    # Records far longer than a block, the match at either end, among short ones, no final
    # newline: counts, offsets and line numbers as a line-by-line count gives them.
    long_line = b"x" * 300000
    text = b"a\n" + long_line + b"end\n" + b"start" + long_line + b"\nb\n" + long_line + b"tail"
    got = run(["-n", "-b", "-o", "-e", "end", "-e", "start", "-e", "tail", "f"], {"f": text}, b"")
    offsets = [text.index(b"end"), text.index(b"start"), text.index(b"tail")]
    want = b"2:%d:end\n3:%d:start\n5:%d:tail\n" % tuple(offsets)
    check("long records", got, (want, b"", 0), failures)
    got = run(["-c", "-v", "zz", "-"], {}, text)
    check("long records counted", got, (b"5\n", b"", 0), failures)


def late_nul(failures):
    # A NUL byte after the first block: the lines of the blocks before it are printed, then the
    # search stops at the next match with the binary message. Blocks are 98304 bytes, and the
    # binary part starts with the line that holds the start of the NUL's block.
    block = 98304
    lines = [b"line %06d" % i for i in range(40000)]
    text = b"\n".join(lines) + b"\n"
    at = 2 * block + 5000
    text = text[:at] + b"\0" + text[at:]
    boundary = text.rfind(b"\n", 0, 2 * block) + 1
    want = b"".join(line + b"\n" for line in text[:boundary].split(b"\n")[:-1])
    got = run(["line", "f"], {"f": text}, b"")
    check("late NUL", got, (want, b"qgrep: f: binary file matches\n", 0), failures)


def messages_in_grep_order(failures):
    # The warning about GREP_COLOR comes before the patterns' messages, as grep writes them.
    got = run(["--color=always", "-E", "a(", "f"], {"f": b"a\n"}, b"", {"GREP_COLOR": "1;32"})
    check("GREP_COLOR before the patterns", got,
          (b"", b"qgrep: warning: GREP_COLOR='1;32' is deprecated; use GREP_COLORS='mt=1;32'\n"
                b"qgrep: Unmatched ( or \\(\n", 2), failures)


def decompressed_inputs(failures):
    # --decompress searches what each compressor's file holds, across block edges, with offsets
    # and line numbers of the decompressed text; a plain file is searched as it is; a stream cut
    # short is an error after the records decoded before it, and the run goes on.
    import random
    rng = random.Random(5)
    words = [b"alpha", b"beta", b"gamma", b"\xc3\xa9t\xc3\xa9", b"delta"]
    text = b"".join(b" ".join(rng.choice(words) for _ in range(rng.randint(0, 12))) + b"\n"
                    for _ in range(60000)) + b"gamma tail"
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "plain"), "wb") as f:
            f.write(text)
        names = ["plain"]
        for tool, suffix in (("gzip", "gz"), ("bzip2", "bz2"), ("xz", "xz"), ("zstd", "zst")):
            with open(os.path.join(folder, "plain"), "rb") as source, \
                 open(os.path.join(folder, "f." + suffix), "wb") as out:
                subprocess.run([tool, "-c"], stdin=source, stdout=out, check=True)
            names.append("f." + suffix)
        env = {"LC_ALL": "C.UTF-8"}
        for args in (["-nb", "gamma tail"], ["-c", "beta"], ["-o", "-b", "--errors=1", "gamme"],
                     ["-n", "-A1", "-m3", "delta delta"]):
            want = subprocess.run([QGREP] + args + ["plain"], cwd=folder, capture_output=True, env=env)
            for name in names:
                got = subprocess.run([QGREP, "--decompress"] + args + [name], cwd=folder, capture_output=True, env=env)
                check("--decompress %s %s" % (" ".join(args), name), (got.stdout, got.stderr, got.returncode),
                      (want.stdout, want.stderr, want.returncode), failures)
        with open(os.path.join(folder, "f.gz"), "rb") as f:
            cut = f.read()[:4000]
        with open(os.path.join(folder, "cut.gz"), "wb") as f:
            f.write(cut)
        got = subprocess.run([QGREP, "--decompress", "-c", "alpha", "cut.gz", "plain"], cwd=folder,
                             capture_output=True, env=env)
        counted = got.stdout.split(b"\n")
        check("--decompress of a cut stream", (got.stderr, got.returncode, counted[1]),
              (b"qgrep: cut.gz: unexpected end of gzip data\n", 2, b"plain:%d" % sum(b"alpha" in line for line in text.split(b"\n"))), failures,
              ("stderr", "status", "count"))
        if not counted[0].startswith(b"cut.gz:") or int(counted[0][7:]) == 0:
            failures.append("--decompress of a cut stream: %r" % counted[0])


def delimited_records(failures):
    # --delimiter cuts at every occurrence (overlapping ones too), also where one straddles two reads
    # of the input; a delimiter that ends in a newline ends its record, any other begins one. Each
    # record is written as the text has it, ended by a newline if it lacks one; -b counts the text's
    # bytes, -n gives the line where the record begins.
    import random
    rng = random.Random(3)
    pieces = [b"alpha", b"beta", b" ", b"\n", b"\n\n", b"\n\n\n", b"From ", b"From", b"x"]
    text = b"".join(rng.choice(pieces) for _ in range(200000))

    def cut(delimiter, ends):
        cuts, at = set(), text.find(delimiter)
        while at >= 0:
            place = at + len(delimiter) if ends else at
            if place > 0:
                cuts.add(place)
            at = text.find(delimiter, at + 1)
        records, start = [], 0
        for place in sorted(cuts):
            records.append((start, text[start:place]))
            start = place
        if start < len(text):
            records.append((start, text[start:]))
        return records

    for delimiter, ends in ((b"\n\n", True), (b"From ", False), (b"a\nb", False), (b"x\n", True)):
        records = [(at, r) for at, r in cut(delimiter, ends) if b"beta" in r]
        want = b"".join(r if r.endswith(b"\n") else r + b"\n" for _, r in records)
        got = run(["--delimiter=" + delimiter.decode(), "-F", "beta", "f"], {"f": text}, b"")
        check("--delimiter=%r records" % delimiter, got, (want, b"", 0), failures)
        got = run(["--delimiter=" + delimiter.decode(), "-c", "beta", "f"], {"f": text}, b"")
        check("--delimiter=%r count" % delimiter, got, (b"%d\n" % len(records), b"", 0), failures)
        want = b"".join(b"%d:%d:beta\n" % (text.count(b"\n", 0, at) + 1, at + i)
                        for at, r in records[:50] for i in range(len(r)) if r.startswith(b"beta", i))
        got = run(["--delimiter=" + delimiter.decode(), "-m50", "-nbo", "beta", "f"], {"f": text}, b"")
        check("--delimiter=%r -nbo" % delimiter, got, (want, b"", 0), failures)
    check("--delimiter empty", run(["--delimiter=", "a", "f"], {"f": b"a\n"}, b""),
          (b"", b"qgrep: --delimiter: the delimiter is empty\n", 2), failures)


def mapped_files(failures):
    # A file of 16 MiB or more is searched where it is mapped: the same output as its read through a
    # pipe (blocks, binary files, a last line without a newline), and a file cut while it is
    # searched ends with an error after lines of its own, never with a crash or zeros for text.
    import random
    import time
    rng = random.Random(9)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\xc3\xa9t\xc3\xa9"]
    lines = [b" ".join(rng.choice(words) for _ in range(rng.randint(0, 9))) for _ in range(700000)]
    text = b"\n".join(lines) + b" gamma end"
    assert len(text) >= 16 << 20
    env = {"LC_ALL": "C.UTF-8"}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big")
        for variant, data in (("text", text), ("late NUL", text[:12 << 20] + b"\0" + text[12 << 20:])):
            with open(path, "wb") as f:
                f.write(data)
            for args in (["-n", "gamma end"], ["-c", "beta"], ["-b", "-o", "--errors=1", "gamme"], ["-v", "-c", "a"],
                         ["delta gamma beta"]):
                got = subprocess.run([QGREP] + args + [path], capture_output=True, env=env, timeout=120)
                with open(path, "rb") as f:
                    want = subprocess.run(["sh", "-c", 'cat | "$0" "$@"', QGREP] + args, stdin=f, capture_output=True,
                                          env=env, timeout=120)
                check("mapped %s %s" % (variant, " ".join(args)), (got.stdout, got.stderr, got.returncode),
                      (want.stdout, want.stderr.replace(b"(standard input)", path.encode()), want.returncode), failures)
        with open(path, "wb") as f:
            f.write(text * 4)
        reader = subprocess.Popen([QGREP, "-v", "zzz", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        head = reader.stdout.read(1 << 20)  # qgrep now waits on the pipe, its file mapped
        time.sleep(0.2)
        os.truncate(path, 30 << 20)
        rest, err = reader.communicate(timeout=120)
        written = head + rest
        check("a mapped file cut", (err, reader.returncode),
              (b"qgrep: %s: file shrank while it was searched\n" % path.encode(), 2), failures, ("stderr", "status"))
        if b"\0" in written or not (text * 4).startswith(written[:len(written) // 2]):
            failures.append("a mapped file cut: wrote what the file did not hold")


def main():
    global QGREP
    QGREP = os.path.abspath(sys.argv[1])
    failures = []
    checks = [table_cases, write_error, standard_input_after_max_count, long_records, late_nul,
              messages_in_grep_order, decompressed_inputs, delimited_records, mapped_files]
    for step in checks:
        step(failures)
    for failure in failures:
        print(failure)
    total = len(CASES) + len(checks) - 1
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
