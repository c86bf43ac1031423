"""quarn on Dask: quarn.grep over files split into blocks, one task a block.

    >>> import quarn.dask
    >>> from distributed import Client
    >>> client = Client("tcp://scheduler:8786")
    >>> found = quarn.dask.grep("colour", ["/data/logs"], errors=1, blocksize="64 MiB")
    >>> found.count().compute()

grep gives a dask.bag of the tuples quarn.grep gives, (path, record_number, record, spans), and
computed it gives exactly what quarn.grep gives, in the same order. The paths are walked where
grep is called; the files are read by the workers, so every worker must see them under the same
names (a shared file system).

How the work is cut: each file is split into blocks of `blocksize` bytes, and the task of a block
searches the records that begin in it (from the first newline at or after its first byte minus
one to the first newline at or after its last byte), so a record on a block edge is searched once,
by the block it begins in. A block counts its lines as it searches; its record numbers are counted
from its own first line and moved on by the lines of the blocks before it, a chain of sums of
small numbers, so no block waits for another's search. A pattern whose records are not lines, or
that judges a record by more than itself (a delimiter, -L limits, -B), searches each file in one
task. The compiled pattern is one node of the graph: the scheduler has it sent to each worker once,
and a worker compiles it once (quarn._received). A partition is a sequence of the tuples of its own
type, never a list, so that it is pickled and moved in one piece (measured on 2 GB with 42,300
records found: gathering lists took 0.5 s, longer than searching with four workers; whole, 0.03 s).

Tested by tests/python/test_dask.py (a LocalCluster of four worker processes against quarn.grep on
a corpus with records on every block edge; the pattern compiled once per worker).
"""
import os

import dask
import dask.bag
from dask.utils import parse_bytes

import quarn

__all__ = ["grep"]


class _Records:
    """A partition of the bag: a sequence of grep tuples. Not a list, so that the workers move it
    whole: they send a list tuple by tuple, and when a task's result is another task's (as a bag's
    partition is) they copy a list item by item; for blocks with many records each of these took
    longer than the search."""
    __slots__ = ("found",)

    def __init__(self, found):
        self.found = found

    def __iter__(self):
        return iter(self.found)

    def __len__(self):
        return len(self.found)

    def __getitem__(self, k):
        return self.found[k]

    def __repr__(self):
        return f"quarn.dask partition of {len(self.found)} records"

    def __reduce__(self):
        return (_Records, (self.found,))


class _Block(_Records):
    """The grep tuples of a block, numbered from its first line, and `lines`, the newlines it holds."""
    __slots__ = ("lines",)

    def __reduce__(self):
        return (_block, (self.found, self.lines))


def _block(found, lines):
    b = _Block(found)
    b.lines = lines
    return b


def _search_block(pattern, path, start, end):
    """The records that begin in [start, end) of the file (end -1: to its end)."""
    with open(path, "rb", buffering=0) as f:
        search = pattern._search_file(path, f.fileno(), start, end)
        return _block([t for batch in search for t in batch], search.lines)


def _renumber(block, lines_before):
    return _Records([(path, number + lines_before, record, spans) for path, number, record, spans in block])


def _lines_after(lines_before, block):
    # Runs where the block is (its larger input), so the block itself does not move.
    return lines_before + block.lines


def grep(pattern, paths, blocksize="64 MiB", *, onerror=None, **keywords):
    """A dask.bag of (path, record_number, record, spans), the tuples of quarn.grep.

    pattern, paths, onerror and the keywords are those of quarn.grep (onerror is called on the
    client, for the paths walked there). blocksize: the bytes of a block, an int or a string such
    as "64 MiB"; None searches each file in one task. A partition of the bag is a sequence of the
    tuples (not a list).
    """
    compiled = quarn._compiled_any(pattern, keywords)
    if blocksize is not None:
        blocksize = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
        if blocksize <= 0:
            raise ValueError("blocksize must be a positive number of bytes")
    shared = dask.delayed(compiled, pure=True)
    search_block = dask.delayed(_search_block, pure=True)
    renumber = dask.delayed(_renumber, pure=True)
    lines_after = dask.delayed(_lines_after, pure=True)
    partitions = []
    for path in quarn._inputs(paths, onerror):
        size = None
        if blocksize is not None and compiled.splittable:
            try:
                size = os.stat(path).st_size
            except OSError as e:
                quarn._report(e, onerror)
                continue
        if size is None or size <= blocksize:
            partitions.append(search_block(shared, path, 0, -1))
            continue
        lines_before = 0
        for start in range(0, size, blocksize):
            end = start + blocksize if start + blocksize < size else -1
            block = search_block(shared, path, start, end)
            # The first block's numbers are the file's already.
            partitions.append(block if start == 0 else renumber(block, lines_before))
            if end != -1:
                lines_before = lines_after(lines_before, block)
    if not partitions:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(partitions)
