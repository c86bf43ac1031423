"""quarn.dask.grep on a distributed.LocalCluster of four worker processes against quarn.grep, on a
generated corpus whose records stand on every block edge: records that end right before an edge,
begin right after one, cross one, and span several blocks."""
import os
import random

import pytest

distributed = pytest.importorskip("distributed")
import dask.bag  # noqa: E402

import quarn  # noqa: E402
import quarn.dask  # noqa: E402

BLOCK = 256
pytestmark = [pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado"),
              pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")]


def edge_corpus(seed):
    """Lines of every length from 0 to a few blocks, in an order that puts a record boundary at, just
    before and just after block edges again and again."""
    rng = random.Random(seed)
    words = "colour color colr magnolia waves ships the a keeper é".split()
    lines = []
    for length in list(range(0, 3 * BLOCK, 19)) + [BLOCK - 1, BLOCK, BLOCK + 1] * 3:
        line = ""
        while len(line.encode()) < length:
            line += rng.choice(words) + " "
        lines.append(line.encode()[:length].decode("utf-8", "ignore"))
    rng.shuffle(lines)
    return ("\n".join(lines)).encode()


@pytest.fixture(scope="module")
def cluster():
    if os.environ.get("QUARN_SANITIZE") == "ON":
        pytest.skip("worker processes of a sanitizer build would each need the runtime preloaded")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as c, distributed.Client(c) as client:
        yield client


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = tmp_path_factory.mktemp("dask")
    for k in range(4):
        sub = root / ("d%d" % (k % 2))
        sub.mkdir(exist_ok=True)
        data = edge_corpus(k)
        # Edges meet every place in a line: the same text moved on by one byte a file.
        (sub / ("f%d.txt" % k)).write_bytes(b"x" * k + b"\n" + data + (b"\n" if k % 2 else b""))
    (root / "empty").write_bytes(b"")
    (root / "small").write_bytes(b"colour\n")
    return str(root)


CASES = [
    ({}, b"colour"),
    ({"errors": 1}, b"colour"),
    ({"options": ("-v",)}, b"colour"),
    ({"errors": 1}, "colour"),
    ({"errors": 1, "word": True}, [b"waves", b"magnolia"]),
    ({"delimiter": "^the"}, b"colour"),  # records of many lines: one task a file
]


@pytest.mark.parametrize("keywords, pattern", CASES)
def test_dask_grep_gives_what_grep_gives(cluster, files, keywords, pattern):
    want = list(quarn.grep(pattern, files, **keywords))
    assert want
    found = quarn.dask.grep(pattern, files, blocksize=BLOCK, **keywords)
    assert isinstance(found, dask.bag.Bag)
    if quarn.compile(pattern, **keywords).splittable:
        assert found.npartitions > 4 * os.path.getsize(os.path.join(files, "d0", "f0.txt")) // BLOCK
    assert found.compute() == want
    # Each partition reaches the client whole: a plain list would be sent tuple by tuple, slowly.
    parts = cluster.gather(cluster.compute(found.to_delayed()))
    assert [t for p in parts for t in p] == want and not any(isinstance(p, list) for p in parts)


def test_the_pattern_is_compiled_once_per_worker(cluster, files):
    pattern = quarn.compile(b"magnolia", errors=1, options=("-i",))
    before = cluster.run(lambda: quarn._received_compilations)
    for blocksize in (BLOCK, 3 * BLOCK):
        assert quarn.dask.grep(pattern, files, blocksize=blocksize).compute() == list(quarn.grep(pattern, files))
    after = cluster.run(lambda: quarn._received_compilations)
    assert set(after) == set(before) and len(after) == 4
    assert all(after[w] - before[w] <= 1 for w in after), (before, after)
    assert sum(after[w] - before[w] for w in after) >= 2  # the blocks went to more than one worker


def test_blocksize_and_paths(files):
    # Built without computing: the arguments are checked where grep is called.
    with pytest.raises(ValueError):
        quarn.dask.grep("colour", files, blocksize=0)
    with pytest.raises(FileNotFoundError):
        quarn.dask.grep("colour", [os.path.join(files, "missing")])
    assert quarn.dask.grep("colour", [], blocksize="1 KiB").compute(scheduler="sync") == []
    one = quarn.dask.grep("colour", files, blocksize=None)
    assert one.npartitions == 6
    assert one.compute(scheduler="sync") == list(quarn.grep("colour", files))
