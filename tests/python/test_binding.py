"""quarn.compile and the searches of a Pattern: the interface, str against bytes, refusals, every
engine family against the command line, a text searched in pieces against one call, threads, and
the GIL let go during a search."""
import os
import pickle
import subprocess
import sys
import threading

import pytest

import quarn
from conftest import QUARN, command_line

# (keywords of compile, pattern): one or more for each engine family, named by the engine the
# command line picks for them.
ENGINE_CASES = [
    ({}, "colour"),                                                        # Boyer-Moore
    ({}, "the lighthouse keeper counted the"),                             # pair hashing
    ({"errors": 2}, "magnolia"),                                           # short approximate
    ({"errors": 2}, "lighthouse keeper counted the waves"),                # long approximate
    ({"errors": 2}, "acgtacgtacgtacgtacgt"),                               # DNA
    ({}, "col[o]ur"),                                                      # shift-and
    ({"errors": 1}, "col[o]ur"),                                           # approximate bit-parallel
    ({"errors": 2, "costs": (2, 1, 1)}, "colo[u]r"),                       # error costs
    ({"errors": 2, "costs": {"substitute": 2}}, "magn[o]lia"),
    ({"errors": 1}, "the lighthouse keeper counted the wa[v]es"),         # wide bit-parallel
    ({}, "col(o|ou)r"),                                                    # regex
    ({"errors": 1}, "(there|where) (is|was)"),
    ({"errors": 1}, "(lighthouse|harbour) (keeper|master) counted"),       # long regex
    ({"errors": 1}, "(the lighthouse keeper|the harbour master) (counted|watched) the (waves|ships)"),  # wide regex
    ({}, ["colour", "magnolia", "waves"]),                                 # pattern set
    ({}, "colour;red"),                                                    # AND/OR
    ({}, "colour,abc"),
    ({}, "{colour,color};~red"),
    ({"options": ("-v",)}, "colour"),
    ({"word": True}, "wave"),
    ({"line": True, "errors": 1}, "colr"),
    ({"ignore_case": True}, "COLOUR"),
    ({"errors": 1, "ignore_case": True}, "Magnolia"),
    ({"options": ("-p",)}, "epo"),
    ({"delimiter": "^where", "errors": 1}, "magnolia"),                   # records between delimiters
    ({"delimiter": "ships$", "options": ("-t",)}, "colour;waves"),
    ({}, "dep#ment"),
    ({"errors": 1}, "<dep>artment"),
]

UTF8_CASES = [
    ({"errors": 1}, "café"),
    ({"ignore_case": True}, "CAFÉ"),
    ({"accents": True}, "cafe"),
    ({"ignore_case": True}, "straße"),
    ({"errors": 1, "word": True}, "Ελλάδα"),
    ({}, "caf[éè]"),
    ({"errors": 1}, "(naïve|café) colour"),
]


def case_id(case):
    keywords, pattern = case
    return f"{pattern!r} {keywords}"


def byte_offsets(text, spans):
    """From character offsets in a str record to the byte offsets the command line reports."""
    return tuple((len(text[:s].encode("utf-8")), len(text[:e].encode("utf-8")), n) for s, e, n in spans)


def check_records_against_command_line(pattern, data, path):
    """records(data) equals what the command line selects in the same text, and each record stands
    in data at its start, on its line."""
    got = pattern.records(data)
    want = command_line(pattern.words, [path])
    assert len(got) == len(want), pattern
    for record, (_, offset, text, spans) in zip(got, want):
        assert data[record.start:record.start + len(record.text)] == record.text
        assert record.number == data.count("\n" if isinstance(data, str) else b"\n", 0, record.start) + 1
        if isinstance(data, str):
            got_record = (len(data[:record.start].encode("utf-8")), record.text.encode("utf-8"),
                          byte_offsets(record.text, record.spans))
        else:
            got_record = (record.start, record.text, record.spans)
        # The command line ends a last line that has no newline with one.
        if text == got_record[1] + b"\n":
            text = got_record[1]
        # The command line's --json leaves out the matches of a few engines (a literal of more
        # than 20 bytes): there the spans are held to the str and bytes searches agreeing.
        if not spans:
            got_record = got_record[:2] + ((),)
        assert got_record == (offset, text, spans), pattern
    # The matches are the records' spans, placed in the data, with the records' texts.
    matches = [(m.start, m.end, m.errors, m.record_start, m.record_number, m.record, m.group())
               for m in pattern.finditer(data)]
    assert matches == [(r.start + s, r.start + e, n, r.start, r.number, r.text, r.text[s:e])
                       for r in got for s, e, n in r.spans]
    first = pattern.search(data)
    assert (first and (first.start, first.end)) == (matches and matches[0][:2] or None)
    return got


@pytest.mark.parametrize("case", ENGINE_CASES, ids=case_id)
def test_every_engine_family_finds_what_the_command_line_finds(case, corpus):
    keywords, pattern = case
    data, path = corpus
    as_bytes = pattern.encode() if isinstance(pattern, str) else [p.encode() for p in pattern]
    by_bytes = check_records_against_command_line(quarn.compile(as_bytes, **keywords), data, path)
    assert by_bytes, "a case that finds nothing tests little"
    # The same pattern as str searches the text as UTF-8: the same records, offsets in characters.
    text = data.decode("utf-8")
    by_str = check_records_against_command_line(quarn.compile(pattern, **keywords), text, path)
    if all(ord(c) < 128 for c in (pattern if isinstance(pattern, str) else "".join(pattern))):
        assert [(len(text[:r.start].encode()), r.text.encode(), byte_offsets(r.text, r.spans)) for r in by_str] == \
            [(r.start, r.text, r.spans) for r in by_bytes]


@pytest.mark.parametrize("case", UTF8_CASES, ids=case_id)
def test_utf8_text_against_the_command_line(case, corpus):
    keywords, pattern = case
    data, path = corpus
    assert check_records_against_command_line(quarn.compile(pattern, **keywords), data.decode("utf-8"), path)


@pytest.mark.parametrize("case", ENGINE_CASES + UTF8_CASES, ids=case_id)
def test_pieces_give_the_records_of_one_search(case, corpus):
    keywords, pattern = case
    data = corpus[0].decode("utf-8")
    p = quarn.compile(pattern, **keywords)
    before = quarn._quarn._set_piece_size(1 << 40)
    try:
        whole = p.records(data)
        for size in (1, 97, 4096):
            quarn._quarn._set_piece_size(size)
            assert p.records(data) == whole, (size, p.splittable)
            first = p.search(data)
            assert (first.start if first else None) == next((r.start + r.spans[0][0] for r in whole if r.spans), None)
    finally:
        quarn._quarn._set_piece_size(before)


def test_compile_keywords_make_the_command_line_words(tmp_path):
    p = quarn.compile("colour", errors=2, ignore_case=True, word=True, delimiter="$$", costs=(1, 2, 3),
                      options=("-n",))
    assert p.words == (b"-CPUTF8", b"-2", b"-i", b"-w", b"-d", b"$$", b"-I1", b"-D2", b"-S3", b"-n", b"-e", b"colour")
    assert not p.splittable and p.text and p.pattern == "colour"
    assert quarn.compile(b"-x", accents=True, line=True).words == (b"-CP850", b"-ia", b"-x", b"-e", b"-x")
    assert quarn.compile(["a", "b"]).words == (b"-CPUTF8", b"-m", b"a\nb")
    (tmp_path / "words").write_text("colour\nred\n")
    by_file = quarn.compile(None, options=("-f", str(tmp_path / "words")))
    assert by_file.words == (b"-CP850", b"-f", str(tmp_path / "words").encode())
    assert [m.group() for m in by_file.finditer(b"a red colour")] == [b"red", b"colour"]
    # Only the letters that judge each line alone let a text be cut into pieces.
    for options, splittable in [((), True), (("-n", "-1", "-i#", "-CP437", "-v"), True), (("-L", "3"), False),
                                (("-B",), False), (("-dx",), False), (("--json",), False), (("-t",), False)]:
        assert quarn.compile("colour", options=options).splittable is splittable, options
    p = quarn.compile("colour")
    assert quarn.compile(p) is p
    assert repr(p) == "quarn.Pattern('colour', words=(b'-CPUTF8', b'-e', b'colour'))"
    assert isinstance(quarn.__version__, str) and quarn.__version__[0].isdigit()


def test_the_help_texts_examples_hold():
    import doctest
    assert doctest.testmod(quarn).failed == 0


def test_matches_and_records_carry_their_place():
    data = b"a color\n\nthe colour red\nend colur"
    p = quarn.compile(b"colour", errors=1)
    m = p.search(data)
    assert (m.start, m.end, m.errors, m.record, m.record_number, m.record_start) == (2, 7, 1, b"a color\n", 1, 0)
    assert m.span() == (2, 7) and m.group() == b"color"
    assert repr(m) == "<quarn.Match object; span=(2, 7), match=b'color', errors=1, record_number=1>"
    assert [(m.group(), m.record_number) for m in p.finditer(data)] == [(b"color", 1), (b"colour", 3), (b"colur", 4)]
    r = p.records(data)
    assert r[2] == (4, 24, b"end colur", ((4, 9, 1),))  # the last record, without a newline
    assert (r[2].number, r[2].start, r[2].text, r[2].spans) == tuple(r[2])
    assert p.search(b"nothing here") is None and p.records(b"") == [] and list(p.finditer(bytearray())) == []
    # Any C-contiguous buffer is bytes-like data.
    assert [m.group() for m in p.finditer(memoryview(bytearray(data)))] == [b"color", b"colour", b"colur"]
    assert quarn.records("colour", "x colour", errors=0)[0].spans == ((2, 8, 0),)


def test_finditer_holds_its_data_and_gives_records_of_every_data_type():
    p = quarn.compile(b"colour", errors=1)
    it = p.finditer(b"x colour\n" * 3 + b"a colur")
    first = next(it)
    assert (first.record, first.group()) == (b"x colour\n", b"colour")
    assert [(m.record_number, m.record, m.group()) for m in it] == \
        [(2, b"x colour\n", b"colour"), (3, b"x colour\n", b"colour"), (4, b"a colur", b"colur")]
    assert list(it) == []
    for data in (bytearray(b"a colour\n"), memoryview(b"a colour\n"), b"a colour\n"):
        m = next(p.finditer(data))
        assert (m.record, m.group()) == (b"a colour\n", b"colour") and m.record is m.record
    s = next(quarn.compile("colour").finditer("Ελλάδα\ncafé colour\n"))
    assert (s.record, s.group(), s.record_start, s.start) == ("café colour\n", "colour", 7, 12)


def test_str_offsets_are_characters_bytes_offsets_are_bytes():
    text = "naïve café colour\nΕλλάδα colour café\n"
    s = quarn.compile("café", errors=1)
    b = quarn.compile("café".encode(), errors=1, options=("-CPUTF8",))
    by_str = [(m.group(), m.start) for m in s.finditer(text)]
    by_bytes = [(m.group(), m.start) for m in b.finditer(text.encode())]
    assert [g for g, _ in by_str] == [g.decode() for g, _ in by_bytes] == ["café", "café"]
    assert [text[i:i + 4] for _, i in by_str] == ["café", "café"]
    assert [len(text[:i].encode()) for _, i in by_str] == [i for _, i in by_bytes]
    # A str with lone surrogates (undecodable bytes kept by surrogateescape, or any other) still
    # gets offsets into itself.
    for odd in ("\udcff", "\ud800", "\udcff\ud800"):
        t = f"a{odd}b colour x{odd}\ncolour"
        got = [(m.start, m.end) for m in quarn.compile("colour").finditer(t)]
        assert [t[i:j] for i, j in got] == ["colour", "colour"]
        assert [r.text for r in quarn.compile("colour").records(t)] == [f"a{odd}b colour x{odd}\n", "colour"]


def test_the_data_type_must_be_the_patterns():
    with pytest.raises(TypeError, match="string pattern on a bytes-like object"):
        quarn.compile("a").search(b"a")
    with pytest.raises(TypeError, match="bytes pattern on a string-like object"):
        quarn.compile(b"a").search("a")
    with pytest.raises(TypeError):
        quarn.compile(b"a").search(12)


@pytest.mark.parametrize("call, exception", [
    (lambda: quarn.compile("a", errors=9), ValueError),
    (lambda: quarn.compile("a", errors="1"), TypeError),
    (lambda: quarn.compile("a", options="-n"), TypeError),
    (lambda: quarn.compile("a", costs=(1, 2)), ValueError),
    (lambda: quarn.compile("a", costs={"insertion": 1}), ValueError),
    (lambda: quarn.compile("a\0b"), ValueError),
    (lambda: quarn.compile(["a", b"b"]), TypeError),
    (lambda: quarn.compile(["a\nb"]), ValueError),
    (lambda: quarn.compile(quarn.compile("a"), errors=1), ValueError),
    (lambda: quarn.compile(3), TypeError),
])
def test_bad_arguments_raise_before_compiling(call, exception):
    with pytest.raises(exception):
        call()


def command_line_message(words):
    """The message the command line writes for words, without the program's name."""
    run = subprocess.run([QUARN] + list(words), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    assert run.returncode == 2
    return run.stderr.decode().splitlines()[0].split(": ", 1)[1]


# (keywords, pattern, the error's code, the same on the command line)
OPTION_REFUSALS = [
    ({"options": ("-Q",)}, "a", 1, ["-Q", "a"]),
    ({"options": ("-L", "x")}, "a", 1, ["-L", "x", "a"]),
    ({"word": True, "line": True}, "a", 1, ["-w", "-x", "a"]),
    ({"options": ("-f", "/nonexistent/patterns")}, None, 3, ["-f", "/nonexistent/patterns"]),
]
PATTERN_REFUSALS = [
    ({}, "a(b", 2, ["a(b"]),
    ({}, "(a|b", 2, ["(a|b"]),
    ({"errors": 1}, "a", 2, ["-1", "a"]),
]


@pytest.mark.parametrize("keywords, pattern, code, words", OPTION_REFUSALS + PATTERN_REFUSALS)
def test_refusals_raise_quarn_error(keywords, pattern, code, words):
    with pytest.raises(quarn.error) as e:
        quarn.compile(pattern, **keywords)
    assert (e.value.code, e.value.pattern) == (code, pattern)
    assert str(e.value) and e.value.msg == str(e.value)


@pytest.mark.parametrize("keywords, pattern, code, words", OPTION_REFUSALS)
def test_an_option_refusal_says_what_the_command_line_says(keywords, pattern, code, words):
    with pytest.raises(quarn.error) as e:
        quarn.compile(pattern, **keywords)
    assert str(e.value) == command_line_message(words)


@pytest.mark.parametrize("keywords, pattern, code, words", PATTERN_REFUSALS)
def test_a_pattern_refusal_says_what_the_command_line_says(keywords, pattern, code, words):
    with pytest.raises(quarn.error) as e:
        quarn.compile(pattern, **keywords)
    assert str(e.value) == command_line_message(words)


def test_patterns_pickle_and_compile_once_per_process():
    p = quarn.compile(b"colour", errors=1, options=("-i",))
    before = quarn._received_compilations
    copies = [pickle.loads(pickle.dumps(p)) for _ in range(5)]
    assert all(c == p and hash(c) == hash(p) and c.words == p.words for c in copies)
    assert all(c is copies[0] for c in copies)
    assert quarn._received_compilations == before + 1
    assert [m.group() for m in copies[0].finditer(b"a COLOR")] == [b"COLOR"]


def test_threads_search_at_once_and_get_what_one_thread_gets(corpus):
    data = corpus[0]
    patterns = [quarn.compile(p.encode() if isinstance(p, str) else [x.encode() for x in p], **k)
                for k, p in ENGINE_CASES]
    serial = [p.records(data) for p in patterns]
    faults = []

    def work(t):
        for round in range(3):
            for k in range(len(patterns)):
                which = (k + t) % len(patterns)
                if patterns[which].records(data) != serial[which]:
                    faults.append((t, which))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert faults == []


OUT_OF_MEMORY = """
import os, resource, quarn
data = b"a\\n" * 30_000_000
p = quarn.compile(b"a")
used = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (used + (300 << 20), resource.RLIM_INFINITY))
try:
    p.records(data)
except MemoryError:
    print("MemoryError", len(list(quarn.compile(b"zzz").finditer(data))), p.search(data).record_number)
"""


@pytest.mark.skipif(os.environ.get("QUARN_SANITIZE") == "ON", reason="a sanitizer's reservations exceed the limit")
def test_running_out_of_memory_raises_memoryerror_and_the_module_goes_on():
    # Thirty million records need more room for what they are than the limit leaves: the search
    # stops, MemoryError is raised, and the next searches work.
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert (run.returncode, run.stdout) == (0, b"MemoryError 0 1\n"), run.stderr


def test_a_search_lets_other_threads_run():
    # With a switch interval longer than the test, another thread runs during the search only if
    # the search let the GIL go: the main thread counts while the searching thread is alive, and
    # the searcher, done, cannot even return until the main thread waits for it.
    data = b"nothing to see here\n" * 2_000_000
    p = quarn.compile(b"magnolia", errors=2)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    try:
        searcher = threading.Thread(target=lambda: list(p.finditer(data)))
        searcher.start()
        counted = 0
        while searcher.is_alive() and counted < 100_000:
            counted += 1
        searcher.join()
    finally:
        sys.setswitchinterval(interval)
    assert counted == 100_000
