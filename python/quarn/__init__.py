"""Approximate text search: quarn from Python.

A pattern may match with up to 8 errors (inserted, deleted or substituted characters), and may hold
classes, wildcards, exact parts, word and line anchors, AND/OR terms or a full regular expression;
the syntax is that of the quarn command (``man quarn``).

    >>> import quarn
    >>> p = quarn.compile("colour", errors=1)
    >>> [m.group() for m in p.finditer("the color red\\nno match\\ncolours\\n")]
    ['color', 'colour']
    >>> p.search("a colur").errors
    1

A str pattern searches str data as UTF-8 text, with offsets in characters (as in re); a bytes
pattern searches bytes-like data (bytes, bytearray, memoryview, mmap) with offsets in bytes. The
search runs in C without the GIL, so threads search side by side. quarn.grep searches files and
trees; quarn.dask.grep does the same on a Dask cluster.

This module is the Python face of the C half in _quarn.c; its opening comment says how a search
runs. Tested by tests/python/test_binding.py and tests/python/test_grep.py.
"""
import collections.abc
import functools
import os
import stat

from . import _quarn
from ._quarn import Match, Record, error

__version__ = _quarn.__version__
__all__ = ["compile", "search", "finditer", "records", "grep", "Pattern", "Match", "Record", "error",
           "__version__"]

# The option letters whose records are lines and whose every record is judged by itself alone, so
# that a text cut after any newline gives the records of the whole: errors, folding, -w, -x, -v,
# costs, pattern sources, and those that select no records here at all (-c, -l, -s). Any other
# letter (a delimiter -d or -t, the limits -L, the best match -B, a long option) keeps a text whole.
# The test is on the words as typed, so an argument that looks like such a letter keeps it whole
# too: never wrong, at most slower.
_RECORD_LOCAL_LETTERS = frozenset("0123456789iawxvnbqhAcClsIDSpjVyzZfmek#")


def _word(value, what):
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")


def _splittable(words, delimiter):
    if delimiter is not None or os.environ.get("QUARNOPTS"):
        return False
    for w in words:
        if not w.startswith(b"-") or w == b"-":
            continue
        if w.startswith(b"--"):
            return False
        if w.startswith(b"-CP"):
            continue
        if any(chr(c) not in _RECORD_LOCAL_LETTERS for c in w[1:]):
            return False
    return True


def _byte_code_page():
    # The page the command line takes in this locale for bytes; a UTF-8 locale would make it UTF-8,
    # which a bytes pattern is not.
    for name in ("LC_ALL", "LC_CTYPE", "LANG"):
        value = os.environ.get(name)
        if value:
            charset = value.split("@")[0].partition(".")[2].lower()
            return b"-CP437" if charset in ("ibm437", "cp437", "437") else b"-CP850"
    return b"-CP850"


class Pattern(_quarn._Pattern):
    """A compiled pattern, made by quarn.compile.

    finditer(data), search(data) and records(data) search a text in memory: str for a str pattern,
    bytes-like data for a bytes pattern. Patterns pickle (they are compiled again where they are
    unpickled, once per process) and may be shared by threads.
    """
    __slots__ = ()

    def __repr__(self):
        return f"quarn.Pattern({self.pattern!r}, words={self.words!r})"

    def __reduce__(self):
        return (_received, (self.pattern, self.words, self.text, self.splittable))

    def __eq__(self, other):
        if not isinstance(other, Pattern):
            return NotImplemented
        return (self.words, self.text) == (other.words, other.text)

    def __hash__(self):
        return hash((self.words, self.text))

    def __dask_tokenize__(self):
        return ("quarn.Pattern", self.words, self.text)


# Patterns that arrived by pickle, by their words: a process that receives the same pattern again
# (a worker of quarn.dask.grep, one task after another) compiles it once.
_received_patterns = collections.OrderedDict()
_received_compilations = 0


def _received(pattern, words, text, splittable):
    global _received_compilations
    key = (words, text, splittable)
    p = _received_patterns.get(key)
    if p is None:
        p = Pattern(pattern, words, text, splittable)
        _received_compilations += 1
        _received_patterns[key] = p
        if len(_received_patterns) > 64:
            _received_patterns.popitem(last=False)
    else:
        _received_patterns.move_to_end(key)
    return p


def _cost_words(costs):
    if isinstance(costs, collections.abc.Mapping):
        unknown = set(costs) - {"insert", "delete", "substitute"}
        if unknown:
            raise ValueError(f"costs takes the keys insert, delete and substitute, not {sorted(unknown)}")
        items = [(k, costs[k]) for k in ("insert", "delete", "substitute") if k in costs]
    else:
        values = tuple(costs)
        if len(values) != 3:
            raise ValueError("costs is (insert, delete, substitute) or a mapping of those names")
        items = list(zip(("insert", "delete", "substitute"), values))
    words = []
    for name, value in items:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"the cost to {name} must be an int")
        words.append(b"-" + {"insert": b"I", "delete": b"D", "substitute": b"S"}[name] + str(value).encode())
    return words


def compile(pattern, errors=0, ignore_case=False, accents=False, word=False, line=False, delimiter=None,
            costs=None, options=()):
    """Compile a quarn pattern into a Pattern.

    pattern: str (searches str as UTF-8 text, offsets in characters) or bytes (searches bytes-like
        data, offsets in bytes); a list of them is a pattern set, every pattern searched at once
        (exactly, as the command line's -f); None when the options give the pattern (-f, -m, -e, -k).
    errors: 0 to 8, the errors a match may have (-0 to -8).
    ignore_case: fold case (-i). accents: fold case and accents (-ia).
    word: the match must be whole words (-w). line: the match must be the whole line (-x).
    delimiter: records are the text between its occurrences, not lines (-d; '$$' for paragraphs).
    costs: (insert, delete, substitute), or a mapping of those names, the cost of each error
        (-I, -D, -S).
    options: more command-line option words, for what the keywords do not name, e.g. ('-n',) or
        ('-p',). -c, -l and -s select no records here; -L limits apply to each text searched.

    A pattern or option that quarn refuses raises quarn.error with quarn's message. Bytes patterns
    search on the byte code page the command line would use in this locale (850 unless the locale
    names 437), never as UTF-8; the environment's QUARNOPTS applies as on the command line.
    """
    if isinstance(pattern, Pattern):
        if (errors, ignore_case, accents, word, line, delimiter, costs, tuple(options)) != \
                (0, False, False, False, False, None, None, ()):
            raise ValueError("cannot take options with a compiled pattern")
        return pattern
    if isinstance(options, (str, bytes)):
        raise TypeError("options is a sequence of option words, such as ('-n', '-L', '5')")
    if isinstance(errors, bool) or not isinstance(errors, int):
        raise TypeError("errors must be an int from 0 to 8")
    if not 0 <= errors <= 8:
        raise ValueError("errors must be from 0 to 8")

    if isinstance(pattern, (list, tuple)):
        if not pattern:
            raise ValueError("a pattern set needs at least one pattern")
        kinds = {isinstance(p, str) for p in pattern}
        if len(kinds) > 1:
            raise TypeError("a pattern set is all str or all bytes")
        members = [_word(p, "a pattern of the set") for p in pattern]
        if any(b"\n" in m or not m for m in members):
            raise ValueError("a pattern of a set is not empty and holds no newline")
        text = kinds == {True}
        pattern_words = [b"-m", b"\n".join(members)]
        pattern = list(pattern)
    elif pattern is None:
        text = False
        pattern_words = []
    else:
        text = isinstance(pattern, str)
        pattern_words = [b"-e", _word(pattern, "pattern")]

    words = [b"-CPUTF8" if text else _byte_code_page()]
    if errors:
        words.append(b"-%d" % errors)
    if accents:
        words.append(b"-ia")
    elif ignore_case:
        words.append(b"-i")
    if word:
        words.append(b"-w")
    if line:
        words.append(b"-x")
    if delimiter is not None:
        words += [b"-d", _word(delimiter, "delimiter")]
    if costs is not None:
        words += _cost_words(costs)
    extra = [_word(w, "an option word") for w in options]
    words += extra
    words += pattern_words
    return Pattern(pattern, tuple(words), text, _splittable(extra, delimiter))


def _compiled(pattern, keywords):
    if isinstance(pattern, Pattern):
        if keywords:
            raise ValueError("cannot take options with a compiled pattern")
        return pattern
    return _cached(pattern if not isinstance(pattern, list) else tuple(pattern),
                   tuple(sorted((k, tuple(v) if isinstance(v, list) else v) for k, v in keywords.items())))


@functools.lru_cache(maxsize=256)
def _cached(pattern, keywords):
    return compile(list(pattern) if isinstance(pattern, tuple) else pattern, **dict(keywords))


def _compiled_any(pattern, keywords):
    try:
        return _compiled(pattern, keywords)
    except TypeError:
        # Unhashable keyword values (a dict of costs): compiled without the cache.
        if isinstance(pattern, Pattern):
            raise
        return compile(pattern, **keywords)


def search(pattern, data, **keywords):
    """The first match of pattern in data, or None (Pattern.search). Compiled patterns are kept."""
    return _compiled_any(pattern, keywords).search(data)


def finditer(pattern, data, **keywords):
    """An iterator over the matches of pattern in data (Pattern.finditer)."""
    return _compiled_any(pattern, keywords).finditer(data)


def records(pattern, data, **keywords):
    """The records of data that pattern selects (Pattern.records)."""
    return _compiled_any(pattern, keywords).records(data)


def _inputs(paths, onerror):
    """The files to search for paths, in the order the command line's -r searches them: each name
    as given, a directory walked depth first with its entries sorted by name (as bytes), links
    followed to files but not into directories, devices met in a walk left out."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    for name in paths:
        name = os.fspath(name)
        try:
            st = os.stat(name)
        except OSError as e:
            _report(e, onerror)
            continue
        if stat.S_ISDIR(st.st_mode):
            yield from _walk(name, onerror)
        else:
            yield name


def _report(exc, onerror):
    if onerror is None:
        raise exc
    onerror(exc)


def _listing(path, onerror):
    entries = []
    try:
        with os.scandir(path) as it:
            for entry in it:
                entries.append(entry)
    except OSError as e:
        # What a directory gave before it failed is walked.
        _report(e, onerror)
    key = (lambda e: e.name) if isinstance(path, bytes) else (lambda e: os.fsencode(e.name))
    entries.sort(key=key)
    return iter(entries)


def _walk(top, onerror):
    slash = b"/" if isinstance(top, bytes) else "/"
    stack = [(top, _listing(top, onerror))]
    while stack:
        path, entries = stack[-1]
        entry = next(entries, None)
        if entry is None:
            stack.pop()
            continue
        child = (path if path.endswith(slash) else path + slash) + entry.name
        try:
            if entry.is_file(follow_symlinks=False):
                yield child
                continue
            if entry.is_dir(follow_symlinks=False):
                stack.append((child, _listing(child, onerror)))
                continue
            st = os.lstat(child)
            if stat.S_ISLNK(st.st_mode):
                st = os.stat(child)
                if stat.S_ISDIR(st.st_mode):
                    continue
        except OSError as e:
            _report(e, onerror)
            continue
        if not (stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)):
            yield child


def grep(pattern, paths, *, onerror=None, **keywords):
    """Search files and trees: an iterator over (path, record_number, record, spans) in the order
    the command line (with -r) writes the records.

    pattern: a str or bytes pattern, a list of them, or a compiled Pattern; keywords as for
        compile. A str pattern searches the files as UTF-8 text and gives records as str (bytes that
        are not UTF-8 decoded with surrogateescape) with spans in characters; a bytes pattern gives
        bytes and offsets in bytes.
    paths: a path or an iterable of paths (str, bytes or path-like); a directory is searched with
        everything below it. The path in each tuple is the file's path as the walk built it.
    spans: the record's matches as (start, end, errors), offsets in the record.
    onerror: a function called with the OSError of a path that cannot be read, after which the
        search goes on; without one the error is raised.

    Each file is read in pieces and searched without the GIL, so memory stays bounded by the
    records found (handed on a batch at a time).
    """
    compiled = _compiled_any(pattern, keywords)
    for path in _inputs(paths, onerror):
        try:
            with open(path, "rb", buffering=0) as f:
                for batch in compiled._search_file(path, f.fileno()):
                    yield from batch
        except OSError as e:
            _report(e, onerror)
