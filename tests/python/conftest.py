"""Shared pieces of the Python module's tests: the command line to compare with, read back from its
--json events, and a generated corpus that holds something for every engine family.

ctest runs these with PYTHONPATH at the build's python/ folder and QUARN_BINARY naming quarn2.
"""
import base64
import json
import os
import random
import subprocess

import pytest

import quarn

QUARN = os.environ.get("QUARN_BINARY") or os.path.join(os.path.dirname(quarn.__file__), "..", "..", "quarn2")


def command_line(words, paths, recursive=False):
    """The records the command line selects for words (a Pattern's words) in paths, from its --json
    events: (path, absolute_offset, record bytes as written, ((start, end, errors), ...))."""
    argv = [QUARN, "-V0", "--json"] + (["-r"] if recursive else []) + list(words) + list(paths)
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    assert run.returncode not in (2, 255), (argv, run.stderr)
    found = []
    for line in run.stdout.splitlines():
        event = json.loads(line)
        if event["type"] != "match":
            continue
        d = event["data"]
        lines = d["lines"]
        text = lines["text"].encode("utf-8") if "text" in lines else base64.b64decode(lines["bytes"])
        path = d["path"]
        path = path["text"] if "text" in path else base64.b64decode(path["bytes"])
        spans = tuple((s["start"], s["end"], s["errors"]) for s in d["submatches"])
        found.append((path, d["absolute_offset"], text, spans))
    return found


def as_written(record):
    """A record as the command line writes it: a last record without a newline gets one."""
    newline = "\n" if isinstance(record, str) else b"\n"
    return record if record.endswith(newline) else record + newline


WORDS = ("the colour red blue color colours colr magnolia magnolai mangolia lighthouse keeper counted "
         "waves wave there where is was harbour master watched ships abc cafe café CAFÉ naïve Straße "
         "STRASSE Ελλάδα water watered department deployment epo european patent office").split()


def make_corpus(seed=7, lines=1500):
    """Prose of the words above with DNA lines, empty lines, long lines and paragraphs; the last
    line has no newline."""
    rng = random.Random(seed)
    out = []
    for k in range(lines):
        kind = rng.random()
        if kind < 0.05:
            out.append("")
        elif kind < 0.10:
            out.append("".join(rng.choice("acgt") for _ in range(rng.randint(20, 90))))
        elif kind < 0.12:
            out.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(60, 200))))
        else:
            out.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12))))
    out.insert(rng.randint(0, lines), "the lighthouse keeper counted the waves")
    out.insert(rng.randint(0, lines), "tthe lighthouse kepper counted teh waves")
    out.insert(rng.randint(0, lines), "acgtacgtacgtacgtacgg and acgtacgtacgaacgtacgt")
    return ("\n".join(out)).encode("utf-8")


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    data = make_corpus()
    path = tmp_path_factory.mktemp("corpus") / "prose.txt"
    path.write_bytes(data)
    return data, str(path)
