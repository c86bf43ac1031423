"""quarn.grep over files and trees against the command line's -r, the walk's order and errors, the
ranges of a file that quarn.dask.grep searches (at every block edge), and reading without the GIL."""
import os
import threading

import pytest

import quarn
from conftest import command_line, make_corpus


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """Files in nested directories whose names sort differently as bytes and as text, a link to a
    file (searched) and one to a directory (not entered), an empty file, a file with no newline at
    its end, and one that is not UTF-8."""
    root = tmp_path_factory.mktemp("tree")
    corpus = make_corpus(seed=11, lines=600).split(b"\n")
    pieces = [b"\n".join(corpus[k:k + 40]) + b"\n" for k in range(0, len(corpus), 40)]
    layout = ["a/x.txt", "a/B.txt", "a/_c", "a/sub/deep/one", "a/sub/two", "Z/é.txt", "Z/e.txt", "b.txt",
              "a/sub/deep/three", "a/zz", "m/n/o/p", "m/q"]
    for k, name in enumerate(layout):
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(pieces[k % len(pieces)])
    (root / "a/empty").write_bytes(b"")
    (root / "a/no-newline").write_bytes(b"the colour red\nmagnolia colour")
    (root / "a/cp850").write_bytes(b"caf\x82 colour \xff\xfe\n")
    os.symlink(root / "b.txt", root / "a/link-to-file")
    os.symlink(root / "m", root / "a/link-to-dir")
    return str(root)


TREE_CASES = [
    ({}, b"colour"),
    ({"errors": 1}, b"magnolia"),
    ({"errors": 1}, b"col(o|ou)r"),
    ({"options": ("-v",)}, b"e"),
    ({}, [b"waves", b"ships"]),
]


@pytest.mark.parametrize("keywords, pattern", TREE_CASES)
def test_grep_over_a_tree_gives_what_the_command_line_gives(tree, keywords, pattern):
    p = quarn.compile(pattern, **keywords)
    got = list(quarn.grep(p, tree))
    want = command_line(p.words, [tree], recursive=True)
    assert [path for path, *_ in got] == [path for path, *_ in want]
    assert got, "a case that finds nothing tests little"
    for (path, number, record, spans), (_, offset, text, cli_spans) in zip(got, want):
        data = open(path, "rb").read()
        assert record == data[offset:offset + len(record)] and text in (record, record + b"\n")
        assert number == data.count(b"\n", 0, offset) + 1
        assert spans == cli_spans or not cli_spans
    # The same walk with str paths, a str pattern (records as str, spans in characters), and files
    # read in pieces of a few bytes.
    before = quarn._quarn._set_piece_size(7)
    try:
        as_text = list(quarn.grep([x.decode() for x in pattern] if isinstance(pattern, list) else pattern.decode(),
                                  [tree.encode()], **keywords))
    finally:
        quarn._quarn._set_piece_size(before)
    assert [(path.decode(), number) for path, number, _, _ in as_text] == [(path, number) for path, number, _, _ in got]
    for (_, _, text, spans), (_, _, record, byte_spans) in zip(as_text, got):
        assert text.encode("utf-8", "surrogateescape") == record
        assert [(len(text[:s].encode("utf-8", "surrogateescape")), len(text[:e].encode("utf-8", "surrogateescape")), n)
                for s, e, n in spans] == list(byte_spans)


def test_paths_are_named_as_given_and_walked_in_order(tree):
    names = [path for path, *_ in quarn.grep(b"qqqq", [tree + "/a/", os.path.join(tree, "b.txt")], options=("-v",))]
    order = list(dict.fromkeys(names))
    assert order[0].startswith(tree + "/a/B.txt") and "//" not in "".join(order)
    # Sorted by their bytes: B before _ before a, e before é; a link to a directory is not entered.
    assert [os.path.relpath(n, tree) for n in order] == [
        "a/B.txt", "a/_c", "a/cp850", "a/link-to-file", "a/no-newline", "a/sub/deep/one", "a/sub/deep/three",
        "a/sub/two", "a/x.txt", "a/zz", "b.txt"]


def test_errors_raise_or_go_to_onerror(tree, tmp_path):
    missing = str(tmp_path / "missing")
    with pytest.raises(FileNotFoundError):
        list(quarn.grep("colour", [missing, tree]))
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    (tmp_path / "ok").write_text("colour\n")
    seen = []
    got = list(quarn.grep("colour", [missing, str(tmp_path)], onerror=seen.append))
    assert got == [(str(tmp_path / "ok"), 1, "colour\n", ((0, 6, 0),))]
    assert [e.filename for e in seen] == [missing, str(tmp_path / "dangling")]
    assert all(isinstance(e, FileNotFoundError) for e in seen)

    # What onerror raises ends the search.
    def stop(e):
        raise RuntimeError("stop")
    with pytest.raises(RuntimeError, match="stop"):
        list(quarn.grep("colour", [missing, str(tmp_path)], onerror=stop))


def test_a_file_is_read_without_the_gil(tmp_path):
    # A FIFO that the main thread writes only after the search began: the search reads it while
    # waiting, and only a search that let the GIL go lets the main thread write at all.
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    found = []
    searcher = threading.Thread(target=lambda: found.extend(quarn.grep(b"colour", fifo, errors=1)))
    searcher.start()
    with open(fifo, "wb") as w:
        for k in range(50):
            w.write(b"no\n" * 1000 + b"a colur %d\n" % k)
    searcher.join(timeout=120)
    assert not searcher.is_alive()
    assert [(n, r) for _, n, r, _ in found] == [(1001 * (k + 1), b"a colur %d\n" % k) for k in range(50)]


RANGE_TEXT = (b"colour one\n\n" + b"x" * 45 + b" colour long\n" + b"short\ncolour\n\n\nmiddle colour line\n" +
              b"c" * 30 + b"\n" + b"the end colour")


@pytest.mark.parametrize("keywords, pattern", [({}, b"colour"), ({"options": ("-v",)}, b"colour"),
                                               ({"errors": 1}, "colour"), ({}, [b"line", b"end"])])
@pytest.mark.parametrize("piece", [3, 1 << 20])
def test_ranges_at_every_block_size_give_the_records_of_the_whole_file(tmp_path, keywords, pattern, piece):
    path = tmp_path / "text"
    path.write_bytes(RANGE_TEXT)
    p = quarn.compile(pattern, **keywords)
    before = quarn._quarn._set_piece_size(piece)
    try:
        with open(path, "rb") as f:
            whole = [t for batch in p._search_file("text", f.fileno()) for t in batch]
            assert whole
            size = len(RANGE_TEXT)
            for blocksize in range(1, size + 2):
                joined, lines = [], 0
                for start in range(0, size, blocksize):
                    end = start + blocksize if start + blocksize < size else -1
                    search = p._search_file("text", f.fileno(), start, end)
                    joined += [(name, n + lines, r, s) for batch in search for name, n, r, s in batch]
                    lines += search.lines
                assert joined == whole, blocksize
    finally:
        quarn._quarn._set_piece_size(before)
