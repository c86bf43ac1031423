#!/usr/bin/env python3
"""qgrep's searches with errors against quarn2 on the same text: the same records.

Usage: approximate_random.py QGREP QUARN2 [SEED] [COUNT]

Random texts (ASCII and UTF-8 words, invalid bytes, lines longer than qgrep's 96 KiB blocks, no
final newline) and random command lines of qgrep's options for quarn's powers (--errors with
costs, -i, --ignore-accents, -x, --and, several -F patterns, --best as -B -y) with -F, -G and -E
patterns whose quarn spelling is plain, each run as qgrep and as the quarn2 command line that
means the same (-CPUTF8, the pattern in quarn's syntax, -V0), in C.UTF-8 and C. The records each
prints must be the same, byte for byte; with --sort=errors on both (patterns without '|' or '*',
whose spans the two find alike), in the same order; with --delimiter=$'\\n\\n' as -d '$$', the
same paragraphs. On some cases qgrep's
--json is read back with the json module: its match events must give the records of the plain
run, with line numbers and offsets that point at them in the text, and the summary their count.
The seed is printed first; a failure prints both command lines.
"""

import base64
import json

import os
import random
import subprocess
import sys
import tempfile

WORDS = ["colour", "color", "colours", "flavour", "neighbour", "harbor", "magnolia", "magnolias",
         "the", "then", "there", "abc", "abd", "xyz", "caf\u00e9", "cafe", "CAF\u00c9", "na\u00efve", "naive",
         "\u00e9t\u00e9", "stra\u00dfe", "strasse", "\u4e2d\u6587", "\u0436\u0443\u043a", "Colour", "COLOR"]
QUARN_SPECIAL = set("\\#()*,-.;<>[]{|}~^$")


def quarn_literal(text):
    return "".join("\\" + c if c in QUARN_SPECIAL else c for c in text)


def make_text(rng):
    lines = []
    for _ in range(rng.randint(5, 60)):
        n = rng.choice([0, 1, 3, 6, 12])
        line = " ".join(rng.choice(WORDS) for _ in range(n)).encode()
        if rng.random() < 0.05:
            at = rng.randint(0, len(line))
            line = line[:at] + rng.choice([b"\xff", b"\xc3", b"\x80"]) + line[at:]
        lines.append(line)
    if rng.random() < 0.3:
        # Longer than a block: the record crosses qgrep's reads.
        lines.insert(rng.randint(0, len(lines)), " ".join(rng.choice(WORDS) for _ in range(25000)).encode())
    data = b"\n".join(lines)
    return data + (b"\n" if rng.random() < 0.8 else b"")


def random_case(rng):
    """The qgrep arguments and the quarn2 arguments that mean the same (without the file)."""
    errors = rng.choice([1, 1, 2, 3])
    qgrep = ["-a", "--errors=%d" % errors]
    quarn = ["-V0", "-CPUTF8", "-%d" % errors]
    kind = rng.random()
    if kind < 0.15:
        # Several fixed strings: quarn's OR terms.
        words = rng.sample([w for w in WORDS if len(w) > errors + 1], 2)
        qgrep += ["-F", "-e", words[0], "-e", words[1]]
        quarn_pattern = ",".join(quarn_literal(w) for w in words)
    elif kind < 0.3:
        # A regular expression whose quarn spelling is known.
        word = rng.choice([w for w in WORDS if len(w) > 4 and w.isascii()])
        at = rng.randint(1, len(word) - 2)
        form = rng.choice(["class", "dot", "star", "alt"])
        if form == "class":
            qgrep += ["-E", word[:at] + "[" + word[at] + "x]" + word[at + 1:]]
            quarn_pattern = word[:at] + "[" + word[at] + "x]" + word[at + 1:]
        elif form == "dot":
            qgrep += ["-G", word[:at] + "." + word[at + 1:]]
            quarn_pattern = word[:at] + "[^$]" + word[at + 1:]
        elif form == "star":
            qgrep += ["-G", word[:at] + word[at] + "*" + word[at + 1:]]
            quarn_pattern = word[:at] + word[at] + "*" + word[at + 1:]
        else:
            qgrep += ["-E", word[:at] + "|" + word[at:]]
            quarn_pattern = "(" + word[:at] + "|" + word[at:] + ")"
    else:
        word = rng.choice([w for w in WORDS if len(w) > errors + 1])
        qgrep += ["-F", "-e", word]
        quarn_pattern = quarn_literal(word)
    regex = "|" in quarn_pattern or "*" in quarn_pattern
    if rng.random() < 0.25:
        qgrep.append("-i")
        quarn.append("-i")
    elif rng.random() < 0.1:
        qgrep.append("--ignore-accents")
        quarn.append("-ia")
    if rng.random() < 0.15:
        qgrep.append("-x")
        quarn.append("-x")
    if not regex and "," not in quarn_pattern:
        if rng.random() < 0.2:
            costs = [("--insert-cost", "-I"), ("--delete-cost", "-D"), ("--substitute-cost", "-S")]
            for long_name, letter in rng.sample(costs, rng.randint(1, 3)):
                cost = rng.randint(1, 3)
                qgrep.append("%s=%d" % (long_name, cost))
                quarn.append("%s%d" % (letter, cost))
        elif rng.random() < 0.15 and "-x" not in qgrep:
            other = rng.choice([w for w in WORDS if len(w) > errors + 1 and w.isascii()])
            qgrep += ["--and", other]
            quarn_pattern += ";" + quarn_literal(other)
    if not regex and rng.random() < 0.25:
        qgrep.append("--sort=errors")
        quarn.append("--sort=errors")
    elif kind >= 0.3 and len(qgrep) == 5 + ("-i" in qgrep) and rng.random() < 0.3:
        # One word, no costs: the fewest errors that find it, as quarn2 -B -y finds them.
        qgrep[1] = "--best"
        quarn[2:3] = ["-B", "-y"]
        word = qgrep[qgrep.index("-e") + 1]
        for _ in range(rng.randint(0, 2)):  # a word the text may not hold: errors are needed
            at = rng.randrange(len(word))
            word = word[:at] + rng.choice(["q", "", "oo"]) + word[at + 1:]
        qgrep[qgrep.index("-e") + 1] = word
        quarn_pattern = quarn_literal(word)
    if not regex and rng.random() < 0.15 and "--sort=errors" not in qgrep:
        # Paragraphs as records (quarn2 takes -d for patterns without '|' and '*' only).
        qgrep.append("--delimiter=\n\n")
        quarn += ["-d", "$$"]
    quarn += ["-e", quarn_pattern]
    return qgrep, quarn


def split_paragraphs(output):
    return [p.strip(b"\n") for p in output.split(b"\n\n") if p.strip(b"\n")]


def paragraphs(text):
    """The text for a search of paragraphs: no run of more than two newlines (where quarn2 makes
    records of the newlines between), and a newline at the end (quarn2 writes the last record
    without one as it is, qgrep ends it with one)."""
    while b"\n\n\n" in text:
        text = text.replace(b"\n\n\n", b"\n\n")
    return text if text.endswith(b"\n") else text + b"\n"


def json_problem(events_text, plain, text):
    """What is wrong with qgrep's --json events of one file, against its plain output; None if nothing."""
    records, summary = [], None
    for line in events_text.split(b"\n")[:-1]:
        event = json.loads(line)
        if event["type"] == "match":
            data = event["data"]
            lines = data["lines"]
            record = lines["text"].encode("utf-8", "surrogateescape") if "text" in lines else \
                base64.b64decode(lines["bytes"])
            at = data["absolute_offset"]
            if text[at:at + len(record)].rstrip(b"\n") != record.rstrip(b"\n"):
                return "record %r is not at offset %d" % (record[:60], at)
            if text.count(b"\n", 0, at) + 1 != data["line_number"]:
                return "record at %d has line number %d" % (at, data["line_number"])
            for sub in data["submatches"]:
                if not 0 <= sub["start"] < sub["end"] <= len(record):
                    return "submatch %r outside its record" % sub
            records.append(record)
        elif event["type"] == "summary":
            summary = event["data"]["stats"]["matched_lines"]
    if b"".join(records) != plain:
        return "the match events' records are not the plain output"
    if summary != len(records):
        return "summary counts %r records, not %d" % (summary, len(records))
    return None


def main():
    qgrep_program, quarn_program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else random.randrange(1 << 30)
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 300
    print("approximate_random: seed %d, %d cases" % (seed, count), flush=True)
    rng = random.Random(seed)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "text")
        for index in range(count):
            if index % 20 == 0:
                with open(path, "wb") as f:
                    f.write(make_text(rng))
            qgrep_args, quarn_args = random_case(rng)
            locale = rng.choice(["C.UTF-8", "C.UTF-8", "C"])
            env = {"PATH": "/usr/bin:/bin", "LC_ALL": locale}
            searched = path
            if "-d" in quarn_args:
                searched = path + ".paragraphs"
                with open(path, "rb") as f, open(searched, "wb") as out:
                    out.write(paragraphs(f.read()))
            got = subprocess.run([qgrep_program] + qgrep_args + [searched], capture_output=True, env=env, timeout=60)
            want = subprocess.run([quarn_program] + quarn_args + [searched], capture_output=True, env=env, timeout=60)
            if "-d" in quarn_args:
                # The same paragraphs; quarn2 writes a record from the second newline of the delimiter
                # before it to the first of the one after it, qgrep with the delimiter behind it.
                same = split_paragraphs(got.stdout) == split_paragraphs(want.stdout) and got.stderr == b"" and \
                    got.returncode == (0 if want.stdout else 1)
            else:
                same = got.stdout == want.stdout and got.stderr == b"" and got.returncode == (0 if want.stdout else 1)
            problem = None
            if same and index % 4 == 0 and "--sort=errors" not in qgrep_args:
                events = subprocess.run([qgrep_program, "--json"] + qgrep_args + [searched], capture_output=True,
                                        env=env, timeout=60)
                with open(searched, "rb") as f:
                    problem = json_problem(events.stdout, got.stdout, f.read())
                if problem or events.stderr or events.returncode != got.returncode:
                    same = False
                    print("  --json: %s %r %d" % (problem, events.stderr[:300], events.returncode))
            if not same:
                failures += 1
                print("case %d differs (seed %d), %s:\n  qgrep %r\n  quarn2 %r" % (index, seed, locale, qgrep_args, quarn_args))
                print("  qgrep:  %r %r %d" % (got.stdout[:300], got.stderr[:300], got.returncode))
                print("  quarn2: %r %r" % (want.stdout[:300], want.stderr[:300]))
                if failures >= 10:
                    break
    print("%d passed, %d failed" % (count - failures if failures < 10 else 0, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
