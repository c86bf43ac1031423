/* The C half of the Python module quarn: a compiled pattern (a handle of quarn_compile) searched
 * over bytes-like objects, str and files, with the GIL released around every call into the library.
 *
 * Why it is fast: the library hands each selected record to collect_record, which runs without the
 * GIL and only appends numbers to C arrays (the record's place, its line, its spans; for a file, a
 * copy of its bytes, since the read buffer is reused). Python objects are made afterwards, with the
 * GIL: records() and a file's batches in one pass (a str or bytes slice per record, a tuple per
 * span); finditer one Match at a time as it is asked for, and over bytes or str (which cannot
 * change) a Match slices its record out of the data only when .record is read, so a search with
 * many matches neither holds all its objects at once nor touches the records' bytes again. So a
 * search holds the GIL only for the objects of what it found, and threads search side by side.
 *
 * Records are lines unless the options say otherwise. When the compiled words leave the records
 * lines and every option judges a record by itself alone (the Python side decides that, see
 * `splittable` in __init__.py), a long text is searched in pieces of `piece_size` (1 MiB) bytes cut
 * after a newline, and a file is read in such pieces: where the library copies what it searches
 * (the engines that write behind a text), a piece that fits the processor's caches costs less to
 * copy than the whole text, into memory it keeps from one piece to the next; pieces bound the
 * memory held and lift the library's limit of 2 GiB a call. (Measured on 200 MB of prose: pieces
 * of 256 KiB to 4 MiB within a few per cent of each other, 1 MiB the least; 16 KiB a third slower,
 * for the calls; one call over the whole text more than twice the time.) Each piece begins a record, so it gives exactly the
 * records of the whole; the offsets and line numbers of a piece are moved by where it stands.
 * Otherwise (delimiters, limits, best match) the text goes to the library in one call.
 *
 * A range of a file (a block of quarn.dask.grep) holds the records that begin in it: it starts
 * after the first newline at or after its first byte minus one and ends after the first newline at
 * or after its last byte, so that neighbouring ranges share no record and lose none.
 *
 * str data is searched as UTF-8 (the Python side compiles str patterns with -CPUTF8): the library
 * reports byte offsets, which TextWalker turns into character offsets by walking the code points of
 * the str from where the last record stood (ASCII text needs no walk). A str that holds lone
 * surrogates is encoded with surrogateescape, or failing that surrogatepass, and the walker counts
 * each code point with the bytes that encoding gave it, so the offsets always index the str itself.
 *
 * Invariants: no Python object is touched while the GIL is released (the buffers searched belong
 * to objects whose references, or buffer views, are held across the call); the records of one
 * search come in the order of the text; an offset the library gives is kept within the text it
 * searched (a newline it added behind a last record that had none is not part of the record).
 *
 * Tested by tests/python/test_binding.py (the interface, str against bytes, errors, every engine
 * family against the command line, pieces against one call, threads and the GIL),
 * tests/python/test_grep.py (files and trees against the command line with -r, ranges at every
 * edge) and tests/python/test_dask.py (the blocks of a distributed search against quarn.grep). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "quarn.h"

#ifndef QUARN_VERSION
#define QUARN_VERSION "unknown"
#endif

/* The longest text one library call takes: its length is an int, with room behind it. */
#define SCAN_LIMIT ((size_t)INT32_MAX - QUARN_MEM_ROOM - 1)
/* A file search hands its records to Python in batches of about this many. */
#define BATCH_RECORDS 65536
#define BATCH_TEXT_BYTES ((size_t)64 << 20)
/* The bytes read at a time while looking for the newline in front of a range. */
#define PROBE_BYTES 65536

static size_t piece_size = (size_t)1 << 20;

static PyObject *ErrorType;
static PyTypeObject *RecordType;

/* ---- What a search found, gathered without the GIL ---- */

typedef struct {
    long long number;  /* the line it begins on, from 1, in the whole input */
    long long offset;  /* the byte offset of its first byte in the whole input */
    size_t length;     /* its bytes in the input (a newline the library added is not counted) */
    size_t text_at;    /* with kept texts: where its bytes stand in Collector.texts */
    size_t first_span;
    int nspans;
} FoundRecord;

typedef struct {
    FoundRecord *records;
    size_t count, room;
    quarn_span *spans;  /* in the record's bytes */
    size_t span_count, span_room;
    char *texts;        /* copies of the records' bytes, for a file (its buffer is reused) */
    size_t texts_used, texts_room;
    int keep_texts;
    int first_match_only; /* stop at the first record with a span (Pattern.search) */
    int stopped;          /* the collector stopped the library's search */
    int out_of_memory;
    int misplaced;        /* the library gave a record outside the text */
    /* The piece under way: its length, and where it stands in the whole input. */
    size_t piece_length;
    long long offset_base, line_base;
} Collector;

typedef struct {
    int code;           /* a quarn_error_code, or 0 with os_errno set */
    int os_errno;
    char message[512];
} Failure;

static void collector_free(Collector *c) {
    free(c->records);
    free(c->spans);
    free(c->texts);
    memset(c, 0, sizeof *c);
}

/* Makes room for `need` items of `size` bytes: 0, or -1 when memory is short. */
static int grow(void **items, size_t *room, size_t need, size_t size) {
    if (need <= *room) return 0;
    size_t r = *room ? *room : 64;
    while (r < need) {
        if (r > SIZE_MAX / 2 / size) return -1;
        r *= 2;
    }
    void *p = realloc(*items, r * size);
    if (p == NULL) return -1;
    *items = p;
    *room = r;
    return 0;
}

/* The library's record function: runs inside the search, without the GIL. */
static int collect_record(void *ctx, const quarn_record *r) {
    Collector *c = ctx;
    if (r->offset < 0 || (unsigned long long)r->offset > c->piece_length) {
        c->misplaced = 1;
        c->stopped = 1;
        return 1;
    }
    const size_t at = (size_t)r->offset;
    size_t length = r->length;
    if (length > c->piece_length - at) length = c->piece_length - at;
    const size_t nspans = r->nspans > 0 ? (size_t)r->nspans : 0;
    if (grow((void **)&c->records, &c->room, c->count + 1, sizeof *c->records) < 0 ||
        grow((void **)&c->spans, &c->span_room, c->span_count + nspans, sizeof *c->spans) < 0 ||
        (c->keep_texts && grow((void **)&c->texts, &c->texts_room, c->texts_used + length, 1) < 0)) {
        c->out_of_memory = 1;
        c->stopped = 1;
        return 1;
    }
    FoundRecord *f = &c->records[c->count++];
    f->number = c->line_base + r->number;
    f->offset = c->offset_base + (long long)at;
    f->length = length;
    f->first_span = c->span_count;
    f->nspans = (int)nspans;
    for (size_t k = 0; k < nspans; k++) {
        quarn_span s = r->spans[k];
        if (s.end > length) s.end = length;
        if (s.start > s.end) s.start = s.end;
        c->spans[c->span_count++] = s;
    }
    f->text_at = c->texts_used;
    if (c->keep_texts && length > 0) {
        memcpy(c->texts + c->texts_used, r->text, length);
        c->texts_used += length;
    }
    if (c->first_match_only && nspans > 0) {
        c->stopped = 1;
        return 1;
    }
    return 0;
}

static size_t count_newlines(const char *p, size_t n) {
    size_t count = 0, k = 0;
#ifdef __SSE2__
    /* Each byte lane counts down by one per newline for up to 255 blocks of 16 bytes, then the
     * lanes are summed. */
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (k + 16 <= n) {
        __m128i lanes = zero;
        for (int blocks = 0; blocks < 255 && k + 16 <= n; blocks++, k += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + k)), newline));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    for (; k < n; k++) count += p[k] == '\n';
    return count;
}

static void note_library_failure(Failure *fail) {
    fail->code = quarn_error();
    if (fail->code == QUARN_ERROR_NONE) fail->code = QUARN_ERROR_PATTERN;
    fail->os_errno = 0;
    const char *why = quarn_error_message();
    snprintf(fail->message, sizeof fail->message, "%s", why != NULL && why[0] ? why : "the search failed");
}

/* Searches text[0, length), which stands offset_base bytes and line_base lines into the input.
 * With `lines`, also gives the newlines of the piece. 0, or -1 with `fail` filled. No GIL. */
static int search_piece(const quarn_pattern *h, const char *text, size_t length, long long offset_base,
                        long long line_base, Collector *c, Failure *fail, long long *lines) {
    const size_t before = c->count;
    c->piece_length = length;
    c->offset_base = offset_base;
    c->line_base = line_base;
    if (length > 0) {
        const long long rc = quarn_scan_buffer(h, text, length, collect_record, c);
        if (rc < 0 && !c->stopped) {
            note_library_failure(fail);
            return -1;
        }
    }
    if (lines != NULL) {
        /* A record's number already counts the newlines in front of it. */
        size_t from = 0;
        long long counted = 0;
        if (c->count > before) {
            const FoundRecord *last = &c->records[c->count - 1];
            from = (size_t)(last->offset - offset_base);
            counted = last->number - line_base - 1;
        }
        *lines = counted + (long long)count_newlines(text + from, length - from);
    }
    return 0;
}

/* Where the piece that begins at text[at] ends: after the last newline within piece_size bytes,
 * or after the first one beyond when a record is longer. */
static size_t piece_end(const char *text, size_t n, size_t at) {
    if (n - at <= piece_size) return n;
    const char *nl = memrchr(text + at, '\n', piece_size);
    if (nl != NULL) return (size_t)(nl - text) + 1;
    nl = memchr(text + at + piece_size, '\n', n - at - piece_size);
    return nl != NULL ? (size_t)(nl - text) + 1 : n;
}

/* ---- The pattern ---- */

typedef struct {
    PyObject_HEAD
    quarn_pattern *handle;
    PyObject *pattern; /* as given to compile */
    PyObject *words;   /* tuple of bytes: the words after the program's name */
    int text;          /* searches str (UTF-8), else bytes-like objects */
    int splittable;    /* records are lines, each judged alone: texts may be searched in pieces */
} PatternObject;

/* Searches a whole text held in memory, in pieces when the pattern allows. No GIL. */
static int search_memory(const PatternObject *p, const char *text, size_t n, Collector *c, Failure *fail) {
    size_t at = 0;
    long long lines = 0;
    while (at < n && !c->stopped) {
        const size_t end = p->splittable ? piece_end(text, n, at) : n;
        long long piece_lines = 0;
        if (search_piece(p->handle, text + at, end - at, (long long)at, lines, c, fail,
                         end < n ? &piece_lines : NULL) < 0)
            return -1;
        lines += piece_lines;
        at = end;
    }
    return 0;
}

static void raise_quarn_error(int code, const char *message, PyObject *pattern) {
    PyObject *msg = PyUnicode_DecodeUTF8(message, (Py_ssize_t)strlen(message), "backslashreplace");
    if (msg == NULL) return;
    PyObject *exc = PyObject_CallOneArg(ErrorType, msg);
    if (exc != NULL) {
        PyObject *code_object = PyLong_FromLong(code);
        if (code_object != NULL && PyObject_SetAttrString(exc, "msg", msg) == 0 &&
            PyObject_SetAttrString(exc, "code", code_object) == 0 &&
            PyObject_SetAttrString(exc, "pattern", pattern != NULL ? pattern : Py_None) == 0)
            PyErr_SetObject(ErrorType, exc);
        Py_XDECREF(code_object);
        Py_DECREF(exc);
    }
    Py_DECREF(msg);
}

/* Turns what stopped a search into the exception it raises; NULL for the caller to return. */
static PyObject *search_failed(const PatternObject *p, const Collector *c, const Failure *fail, PyObject *path) {
    if (c->out_of_memory || (fail != NULL && fail->code == QUARN_ERROR_MEMORY)) return PyErr_NoMemory();
    if (c->misplaced) {
        PyErr_SetString(PyExc_SystemError, "quarn: the library gave a record outside the text it searched");
        return NULL;
    }
    if (fail->code == 0) {
        errno = fail->os_errno;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    }
    raise_quarn_error(fail->code, fail->message, p->pattern);
    return NULL;
}

static PyObject *Pattern_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"pattern", "words", "text", "splittable", NULL};
    PyObject *pattern, *words;
    int text, splittable;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!pp:Pattern", keywords, &pattern, &PyTuple_Type, &words,
                                     &text, &splittable))
        return NULL;
    const Py_ssize_t n = PyTuple_GET_SIZE(words);
    if (n > INT_MAX - 2) {
        PyErr_SetString(PyExc_ValueError, "too many option words");
        return NULL;
    }
    char **argv = PyMem_Calloc((size_t)n + 2, sizeof *argv);
    if (argv == NULL) return PyErr_NoMemory();
    static char program[] = "quarn";
    argv[0] = program;
    for (Py_ssize_t k = 0; k < n; k++) {
        PyObject *w = PyTuple_GET_ITEM(words, k);
        if (!PyBytes_Check(w)) {
            PyMem_Free(argv);
            PyErr_SetString(PyExc_TypeError, "Pattern words must be bytes");
            return NULL;
        }
        if (strlen(PyBytes_AS_STRING(w)) != (size_t)PyBytes_GET_SIZE(w)) {
            PyMem_Free(argv);
            PyErr_SetString(PyExc_ValueError, "embedded null byte in a pattern or option");
            return NULL;
        }
        argv[k + 1] = PyBytes_AS_STRING(w);
    }
    int code = 0;
    char message[512] = "";
    quarn_pattern *handle;
    /* Compiling waits for any search under way in another thread. */
    Py_BEGIN_ALLOW_THREADS
    handle = quarn_compile((int)n + 1, argv, &code, message, sizeof message);
    Py_END_ALLOW_THREADS
    PyMem_Free(argv);
    if (handle == NULL) {
        if (code == QUARN_ERROR_MEMORY) return PyErr_NoMemory();
        raise_quarn_error(code, message[0] ? message : "the pattern cannot be compiled", pattern);
        return NULL;
    }
    PatternObject *self = (PatternObject *)type->tp_alloc(type, 0);
    if (self == NULL) {
        quarn_free(handle);
        return NULL;
    }
    self->handle = handle;
    Py_INCREF(pattern);
    self->pattern = pattern;
    Py_INCREF(words);
    self->words = words;
    self->text = text;
    self->splittable = splittable;
    return (PyObject *)self;
}

static void Pattern_dealloc(PatternObject *self) {
    if (self->handle != NULL) quarn_free(self->handle);
    Py_XDECREF(self->pattern);
    Py_XDECREF(self->words);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* ---- From byte offsets to character offsets ---- */

typedef struct {
    int ascii;    /* every character one byte: offsets need no walk */
    int escaped;  /* lone surrogates U+DC80..U+DCFF stand for one byte each (surrogateescape) */
    int kind;
    const void *data;
    Py_ssize_t length;
    Py_ssize_t char_pos; /* the walker: a character and the byte it begins at */
    size_t byte_pos;
} TextWalker;

static void walker_start(TextWalker *w, PyObject *str, int escaped) {
    w->ascii = PyUnicode_IS_ASCII(str);
    w->escaped = escaped;
    w->kind = PyUnicode_KIND(str);
    w->data = PyUnicode_DATA(str);
    w->length = PyUnicode_GET_LENGTH(str);
    w->char_pos = 0;
    w->byte_pos = 0;
}

static inline size_t utf8_width(const TextWalker *w, Py_UCS4 cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp >= 0xD800 && cp <= 0xDFFF) return w->escaped && cp >= 0xDC80 ? 1 : 3;
    return cp < 0x10000 ? 3 : 4;
}

/* The character offset of byte `target`: of the character it begins (or, inside one, the one that
 * holds it, or with round_up the one after). Targets must not decrease between calls. */
static Py_ssize_t walk_to(TextWalker *w, size_t target, int round_up) {
    if (w->ascii) return (Py_ssize_t)target < w->length ? (Py_ssize_t)target : w->length;
    while (w->char_pos < w->length) {
        const size_t width = utf8_width(w, PyUnicode_READ(w->kind, w->data, w->char_pos));
        if (w->byte_pos + width > target) break;
        w->byte_pos += width;
        w->char_pos++;
    }
    if (w->byte_pos < target && round_up && w->char_pos < w->length) return w->char_pos + 1;
    return w->char_pos;
}

/* The offsets of a record in characters: where it begins and ends in the walker's text, and its
 * spans' ends in it, in place of the byte offsets (absolute in the text). The walker moves to the
 * record's end. 0, or -1 with an exception set. */
typedef struct {
    size_t byte;
    size_t slot;
    int round_up;
} Target;

static int compare_targets(const void *a, const void *b) {
    const Target *x = a, *y = b;
    return x->byte < y->byte ? -1 : x->byte > y->byte;
}

static int record_in_characters(TextWalker *w, size_t record_byte, size_t record_length, const quarn_span *spans,
                                int nspans, Py_ssize_t *start, Py_ssize_t *end, Py_ssize_t *span_ends) {
    *start = walk_to(w, record_byte, 0);
    if (w->ascii) {
        *end = walk_to(w, record_byte + record_length, 1);
        for (int k = 0; k < nspans; k++) {
            span_ends[2 * k] = walk_to(w, record_byte + spans[k].start, 0);
            span_ends[2 * k + 1] = walk_to(w, record_byte + spans[k].end, 1);
        }
        return 0;
    }
    const size_t ntargets = 2 * (size_t)nspans + 1;
    Target small[33];
    Target *targets = ntargets <= 33 ? small : PyMem_Malloc(ntargets * sizeof *targets);
    if (targets == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    for (int k = 0; k < nspans; k++) {
        targets[2 * k] = (Target){record_byte + spans[k].start, 2 * (size_t)k, 0};
        targets[2 * k + 1] = (Target){record_byte + spans[k].end, 2 * (size_t)k + 1, 1};
    }
    targets[ntargets - 1] = (Target){record_byte + record_length, ntargets - 1, 1};
    if (nspans > 1 || (nspans == 1 && spans[0].end > record_length))
        qsort(targets, ntargets, sizeof *targets, compare_targets);
    for (size_t k = 0; k < ntargets; k++) {
        const Py_ssize_t at = walk_to(w, targets[k].byte, targets[k].round_up);
        if (targets[k].slot == ntargets - 1)
            *end = at;
        else
            span_ends[targets[k].slot] = at;
    }
    if (targets != small) PyMem_Free(targets);
    return 0;
}

/* ---- The text of a search ---- */

typedef struct {
    PyObject *owner;    /* the data searched */
    PyObject *encoded;  /* str data: its UTF-8 bytes when not the str's own cache */
    Py_buffer view;     /* bytes-like data */
    int has_view;
    const char *bytes;
    size_t length;
    int escaped;
} SearchText;

static int take_text(const PatternObject *p, PyObject *data, SearchText *t) {
    memset(t, 0, sizeof *t);
    t->owner = data;
    if (p->text) {
        if (!PyUnicode_Check(data)) {
            PyErr_SetString(PyExc_TypeError, "cannot use a string pattern on a bytes-like object");
            return -1;
        }
        Py_ssize_t n;
        const char *u = PyUnicode_AsUTF8AndSize(data, &n);
        if (u == NULL) {
            /* Lone surrogates: the bytes they stand for, else their own encoding. */
            PyErr_Clear();
            t->escaped = 1;
            t->encoded = PyUnicode_AsEncodedString(data, "utf-8", "surrogateescape");
            if (t->encoded == NULL) {
                PyErr_Clear();
                t->escaped = 0;
                t->encoded = PyUnicode_AsEncodedString(data, "utf-8", "surrogatepass");
                if (t->encoded == NULL) return -1;
            }
            u = PyBytes_AS_STRING(t->encoded);
            n = PyBytes_GET_SIZE(t->encoded);
        }
        t->bytes = u;
        t->length = (size_t)n;
        return 0;
    }
    if (PyUnicode_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "cannot use a bytes pattern on a string-like object");
        return -1;
    }
    if (PyObject_GetBuffer(data, &t->view, PyBUF_SIMPLE) < 0) return -1;
    t->has_view = 1;
    t->bytes = t->view.buf;
    t->length = (size_t)t->view.len;
    return 0;
}

static void release_text(SearchText *t) {
    if (t->has_view) PyBuffer_Release(&t->view);
    Py_XDECREF(t->encoded);
    t->has_view = 0;
    t->encoded = NULL;
}

/* Searches a text held in memory, the GIL released. 0, or -1 with an exception set. */
static int search_text(PatternObject *p, const SearchText *t, Collector *c) {
    Failure fail = {0, 0, ""};
    int rc;
    Py_BEGIN_ALLOW_THREADS
    rc = search_memory(p, t->bytes, t->length, c, &fail);
    Py_END_ALLOW_THREADS
    if (rc < 0 || c->out_of_memory || c->misplaced) {
        search_failed(p, c, &fail, NULL);
        return -1;
    }
    return 0;
}

/* The record's text as the data's own type: a slice of the bytes, or of the str. */
static PyObject *record_text(const SearchText *t, size_t byte_start, size_t length, Py_ssize_t char_start,
                             Py_ssize_t char_end) {
    if (PyUnicode_Check(t->owner)) return PyUnicode_Substring(t->owner, char_start, char_end);
    return PyBytes_FromStringAndSize(t->bytes + byte_start, (Py_ssize_t)length);
}

/* Gives a found record its offsets in the data: characters for str, bytes otherwise. */
static int record_offsets(const SearchText *t, TextWalker *w, const Collector *c, const FoundRecord *f,
                          Py_ssize_t *start, Py_ssize_t *end, Py_ssize_t *span_ends) {
    const quarn_span *spans = c->spans + f->first_span;
    if (w == NULL) {
        *start = (Py_ssize_t)f->offset;
        *end = (Py_ssize_t)(f->offset + (long long)f->length);
        for (int k = 0; k < f->nspans; k++) {
            span_ends[2 * k] = (Py_ssize_t)spans[k].start + *start;
            span_ends[2 * k + 1] = (Py_ssize_t)spans[k].end + *start;
        }
        return 0;
    }
    (void)t;
    return record_in_characters(w, (size_t)f->offset, f->length, spans, f->nspans, start, end, span_ends);
}

/* ---- Matches ---- */

typedef struct {
    PyObject_HEAD
    Py_ssize_t start, end;
    int errors;
    /* The record's text, or NULL while it is not made: then `data` (bytes or str, which cannot
     * change) holds it at [record_start, record_end) and it is sliced out when first asked for. */
    PyObject *record;
    PyObject *data;
    long long record_number;
    Py_ssize_t record_start, record_end;
} MatchObject;

static PyTypeObject MatchType;

static void Match_dealloc(MatchObject *self) {
    Py_XDECREF(self->record);
    Py_XDECREF(self->data);
    PyObject_Free(self);
}

static PyObject *Match_get_record(MatchObject *self, void *Py_UNUSED(closure)) {
    if (self->record == NULL) {
        self->record = PySequence_GetSlice(self->data, self->record_start, self->record_end);
        if (self->record == NULL) return NULL;
    }
    Py_INCREF(self->record);
    return self->record;
}

static PyObject *Match_span(MatchObject *self, PyObject *Py_UNUSED(ignored)) {
    return Py_BuildValue("(nn)", self->start, self->end);
}

static PyObject *Match_group(MatchObject *self, PyObject *Py_UNUSED(ignored)) {
    if (self->record == NULL) return PySequence_GetSlice(self->data, self->start, self->end);
    return PySequence_GetSlice(self->record, self->start - self->record_start, self->end - self->record_start);
}

static PyObject *Match_repr(MatchObject *self) {
    PyObject *group = Match_group(self, NULL);
    if (group == NULL) return NULL;
    PyObject *r = PyUnicode_FromFormat("<quarn.Match object; span=(%zd, %zd), match=%R, errors=%d, record_number=%lld>",
                                       self->start, self->end, group, self->errors, self->record_number);
    Py_DECREF(group);
    return r;
}

static PyMemberDef Match_members[] = {
    {"start", T_PYSSIZET, offsetof(MatchObject, start), READONLY, "Where the match begins in the data."},
    {"end", T_PYSSIZET, offsetof(MatchObject, end), READONLY, "Where the match ends in the data (exclusive)."},
    {"errors", T_INT, offsetof(MatchObject, errors), READONLY,
     "The fewest errors of the match (its least cost with error costs)."},
    {"record_number", T_LONGLONG, offsetof(MatchObject, record_number), READONLY,
     "The line on which the record begins, from 1."},
    {"record_start", T_PYSSIZET, offsetof(MatchObject, record_start), READONLY,
     "Where the record begins in the data."},
    {NULL, 0, 0, 0, NULL},
};

static PyGetSetDef Match_getset[] = {
    {"record", (getter)Match_get_record, NULL,
     "The text of the record that holds the match, with its newline when the data has one.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyMethodDef Match_methods[] = {
    {"span", (PyCFunction)Match_span, METH_NOARGS, "span()\n--\n\n(start, end) of the match in the data."},
    {"group", (PyCFunction)Match_group, METH_NOARGS, "group()\n--\n\nThe text of the match."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject MatchType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quarn.Match",
    .tp_basicsize = sizeof(MatchObject),
    .tp_dealloc = (destructor)Match_dealloc,
    .tp_repr = (reprfunc)Match_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A match of a Pattern: its place in the data (start, end; characters for str data, bytes\n"
              "otherwise), its errors, and the record that holds it. Made by Pattern.finditer and\n"
              "Pattern.search.",
    .tp_methods = Match_methods,
    .tp_members = Match_members,
    .tp_getset = Match_getset,
};

/* A match in `record`, or (record NULL) in data[record_start, record_end). */
static MatchObject *new_match(Py_ssize_t start, Py_ssize_t end, int errors, PyObject *record, PyObject *data,
                              long long number, Py_ssize_t record_start, Py_ssize_t record_end) {
    MatchObject *m = PyObject_New(MatchObject, &MatchType);
    if (m == NULL) return NULL;
    m->start = start;
    m->end = end;
    m->errors = errors;
    Py_XINCREF(record);
    m->record = record;
    m->data = record == NULL ? data : NULL;
    Py_XINCREF(m->data);
    m->record_number = number;
    m->record_start = record_start;
    m->record_end = record_end;
    return m;
}

/* The spans of a record as a tuple of (start, end, errors), relative to its text. */
static PyObject *span_tuple(const quarn_span *spans, int nspans, const Py_ssize_t *span_ends, Py_ssize_t base) {
    PyObject *tuple = PyTuple_New(nspans);
    if (tuple == NULL) return NULL;
    for (int k = 0; k < nspans; k++) {
        PyObject *one = Py_BuildValue("(nni)", span_ends[2 * k] - base, span_ends[2 * k + 1] - base, spans[k].errors);
        if (one == NULL) {
            Py_DECREF(tuple);
            return NULL;
        }
        PyTuple_SET_ITEM(tuple, k, one);
    }
    return tuple;
}

/* Room for the span ends of the largest record of a collection. */
static Py_ssize_t *span_end_room(const Collector *c) {
    int most = 0;
    for (size_t k = 0; k < c->count; k++)
        if (c->records[k].nspans > most) most = c->records[k].nspans;
    Py_ssize_t *room = PyMem_Malloc(sizeof *room * (2 * (size_t)most + 1));
    if (room == NULL) PyErr_NoMemory();
    return room;
}

enum Shape { MATCHES, RECORDS };

/* The Python objects of what a search of `t` found: a list of Match or of Record. */
static PyObject *found_objects(const SearchText *t, const Collector *c, enum Shape shape) {
    PyObject *list = PyList_New(0);
    Py_ssize_t *span_ends = span_end_room(c);
    if (list == NULL || span_ends == NULL) {
        Py_XDECREF(list);
        PyMem_Free(span_ends);
        return NULL;
    }
    TextWalker walker, *w = NULL;
    if (PyUnicode_Check(t->owner)) {
        walker_start(&walker, t->owner, t->escaped);
        w = &walker;
    }
    for (size_t k = 0; k < c->count; k++) {
        const FoundRecord *f = &c->records[k];
        if (shape == MATCHES && f->nspans == 0) continue;
        Py_ssize_t start, end;
        if (record_offsets(t, w, c, f, &start, &end, span_ends) < 0) goto failed;
        PyObject *text = record_text(t, (size_t)f->offset, f->length, start, end);
        if (text == NULL) goto failed;
        const quarn_span *spans = c->spans + f->first_span;
        if (shape == MATCHES) {
            for (int j = 0; j < f->nspans; j++) {
                MatchObject *m = new_match(span_ends[2 * j], span_ends[2 * j + 1], spans[j].errors, text, NULL, f->number,
                                           start, end);
                if (m == NULL || PyList_Append(list, (PyObject *)m) < 0) {
                    Py_XDECREF(m);
                    Py_DECREF(text);
                    goto failed;
                }
                Py_DECREF(m);
            }
            Py_DECREF(text);
        } else {
            PyObject *record = PyStructSequence_New(RecordType);
            PyObject *number = PyLong_FromLongLong(f->number);
            PyObject *where = PyLong_FromSsize_t(start);
            PyObject *span_list = span_tuple(spans, f->nspans, span_ends, start);
            if (record == NULL || number == NULL || where == NULL || span_list == NULL) {
                Py_XDECREF(record);
                Py_XDECREF(number);
                Py_XDECREF(where);
                Py_XDECREF(span_list);
                Py_DECREF(text);
                goto failed;
            }
            PyStructSequence_SET_ITEM(record, 0, number);
            PyStructSequence_SET_ITEM(record, 1, where);
            PyStructSequence_SET_ITEM(record, 2, text);
            PyStructSequence_SET_ITEM(record, 3, span_list);
            const int appended = PyList_Append(list, record);
            Py_DECREF(record);
            if (appended < 0) goto failed;
        }
    }
    PyMem_Free(span_ends);
    return list;
failed:
    PyMem_Free(span_ends);
    Py_DECREF(list);
    return NULL;
}

static PyObject *search_and_build(PatternObject *self, PyObject *data, int first_only, enum Shape shape) {
    SearchText t;
    if (take_text(self, data, &t) < 0) return NULL;
    Collector c;
    memset(&c, 0, sizeof c);
    c.first_match_only = first_only;
    PyObject *found = NULL;
    if (search_text(self, &t, &c) == 0) found = found_objects(&t, &c, shape);
    collector_free(&c);
    release_text(&t);
    return found;
}

/* ---- finditer: the matches of a finished search, made one at a time ---- */

/* The search is over before the first match is given; the iterator makes each Match as it is asked
 * for, so the objects of a search with many matches are made and let go one by one in memory the
 * allocator already holds, never all at once. It holds the data (and its buffer view) until its
 * last match has been given. */
typedef struct {
    PyObject_HEAD
    SearchText text;
    int has_text;
    Collector found;
    TextWalker walker;
    int has_walker;
    Py_ssize_t *span_ends;   /* the current record's span ends, in the data */
    size_t span_room;        /* slots in span_ends */
    size_t next_record;      /* the record after the current one */
    int lazy;                /* the data cannot change: a Match slices its record when asked */
    int in_record;           /* a current record */
    PyObject *record;        /* its text, shared by its matches (NULL when lazy) */
    Py_ssize_t record_start, record_end;
    long long record_number;
    const quarn_span *spans;
    int nspans, next_span;
} MatchIterObject;

static PyTypeObject MatchIterType;

static void match_iter_finish(MatchIterObject *it) {
    Py_CLEAR(it->record);
    it->in_record = 0;
    if (it->has_text) {
        PyObject *owner = it->text.owner;
        release_text(&it->text);
        Py_DECREF(owner);
        it->has_text = 0;
    }
    collector_free(&it->found);
    PyMem_Free(it->span_ends);
    it->span_ends = NULL;
    it->span_room = 0;
    it->has_walker = 0;
}

static void MatchIter_dealloc(MatchIterObject *it) {
    match_iter_finish(it);
    PyObject_Free(it);
}

/* Moves to the next record that holds a match: 1, 0 after the last, -1 with an exception set. */
static int match_iter_next_record(MatchIterObject *it) {
    Py_CLEAR(it->record);
    it->in_record = 0;
    const Collector *c = &it->found;
    while (it->next_record < c->count && c->records[it->next_record].nspans == 0) it->next_record++;
    if (!it->has_text || it->next_record >= c->count) return 0;
    const FoundRecord *f = &c->records[it->next_record++];
    const size_t need = 2 * (size_t)f->nspans + 1;
    if (need > it->span_room) {
        Py_ssize_t *room = PyMem_Realloc(it->span_ends, need * sizeof *room);
        if (room == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        it->span_ends = room;
        it->span_room = need;
    }
    Py_ssize_t start, end;
    if (record_offsets(&it->text, it->has_walker ? &it->walker : NULL, c, f, &start, &end, it->span_ends) < 0)
        return -1;
    if (!it->lazy) {
        it->record = record_text(&it->text, (size_t)f->offset, f->length, start, end);
        if (it->record == NULL) return -1;
    }
    it->in_record = 1;
    it->record_start = start;
    it->record_end = end;
    it->record_number = f->number;
    it->spans = c->spans + f->first_span;
    it->nspans = f->nspans;
    it->next_span = 0;
    return 1;
}

static PyObject *MatchIter_next(MatchIterObject *it) {
    while (!it->in_record || it->next_span >= it->nspans) {
        const int r = match_iter_next_record(it);
        if (r <= 0) {
            match_iter_finish(it);
            return NULL;
        }
    }
    const int j = it->next_span++;
    return (PyObject *)new_match(it->span_ends[2 * j], it->span_ends[2 * j + 1], it->spans[j].errors, it->record,
                                 it->text.owner, it->record_number, it->record_start, it->record_end);
}

static PyTypeObject MatchIterType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quarn._quarn.MatchIterator",
    .tp_basicsize = sizeof(MatchIterObject),
    .tp_dealloc = (destructor)MatchIter_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The matches of Pattern.finditer, in the order of the text.",
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)MatchIter_next,
};

static PyObject *Pattern_finditer(PatternObject *self, PyObject *data) {
    MatchIterObject *it = PyObject_New(MatchIterObject, &MatchIterType);
    if (it == NULL) return NULL;
    memset((char *)it + sizeof(PyObject), 0, sizeof *it - sizeof(PyObject));
    if (take_text(self, data, &it->text) < 0) {
        Py_DECREF(it);
        return NULL;
    }
    Py_INCREF(data);
    it->has_text = 1;
    it->lazy = PyBytes_CheckExact(data) || PyUnicode_CheckExact(data);
    if (search_text(self, &it->text, &it->found) < 0) {
        Py_DECREF(it);
        return NULL;
    }
    if (PyUnicode_Check(data)) {
        walker_start(&it->walker, data, it->text.escaped);
        it->has_walker = 1;
    }
    return (PyObject *)it;
}

static PyObject *Pattern_search(PatternObject *self, PyObject *data) {
    PyObject *list = search_and_build(self, data, 1, MATCHES);
    if (list == NULL) return NULL;
    PyObject *first = PyList_GET_SIZE(list) > 0 ? PyList_GET_ITEM(list, 0) : Py_None;
    Py_INCREF(first);
    Py_DECREF(list);
    return first;
}

static PyObject *Pattern_records(PatternObject *self, PyObject *data) {
    return search_and_build(self, data, 0, RECORDS);
}

/* ---- Files: read in pieces, a whole file or a range of it ---- */

typedef struct {
    int fd;
    int positioned;      /* a range of a regular file: pread at next_read; else read() in turn */
    long long next_read;
    long long range_start, range_end; /* the range asked for; range_end -1: to the end of the input */
    long long begin;     /* where the range's first record begins in the file */
    char *buffer;
    size_t have, room;
    long long buffer_at; /* where buffer[0] stands from `begin` */
    long long lines;     /* newlines from `begin` to buffer[0] */
    int started, at_end, done;
} Reader;

typedef struct {
    PyObject_HEAD
    PatternObject *pattern;
    PyObject *path;
    Reader reader;
    Collector found;
} FileSearchObject;

static PyTypeObject FileSearchType;

/* Reads from the file into buf: the bytes read, 0 at its end, -1 with errno. */
static ssize_t read_some(Reader *rd, char *buf, size_t want) {
    if (rd->positioned) return pread(rd->fd, buf, want, (off_t)rd->next_read);
    return read(rd->fd, buf, want);
}

/* Finds where the range's first record begins: after the first newline at or after
 * range_start - 1. 1 when the range holds a record, 0 when none begins in it, -1 with errno. */
static int find_range_begin(Reader *rd) {
    if (rd->range_start == 0) {
        rd->begin = 0;
        return 1;
    }
    char probe[PROBE_BYTES];
    long long at = rd->range_start - 1;
    for (;;) {
        const ssize_t n = pread(rd->fd, probe, sizeof probe, (off_t)at);
        if (n < 0) return -1;
        if (n == 0) return 0;
        const char *nl = memchr(probe, '\n', (size_t)n);
        if (nl != NULL) {
            rd->begin = at + (nl - probe) + 1;
            return rd->range_end < 0 || rd->begin < rd->range_end;
        }
        at += n;
        if (rd->range_end >= 0 && at >= rd->range_end) return 0;
    }
}

enum Advance { ADVANCE_BATCH, ADVANCE_INTERRUPTED, ADVANCE_FAILED };

/* Reads and searches until the range is done or a batch of records is ready. No GIL. */
static enum Advance reader_advance(const PatternObject *p, Reader *rd, Collector *c, Failure *fail) {
    if (!rd->started) {
        const int r = find_range_begin(rd);
        if (r < 0) {
            if (errno == EINTR) return ADVANCE_INTERRUPTED;
            fail->code = 0;
            fail->os_errno = errno;
            return ADVANCE_FAILED;
        }
        rd->started = 1;
        rd->next_read = rd->begin;
        if (r == 0) {
            rd->done = 1;
            return ADVANCE_BATCH;
        }
    }
    while (!rd->done) {
        /* Where the buffer may be cut: at the range's end, at the input's end, or (in pieces) after
         * its last newline once a piece is full. */
        size_t cut = 0;
        int last = 0;
        if (rd->range_end >= 0 && rd->begin + rd->buffer_at + (long long)rd->have >= rd->range_end) {
            const long long from = rd->range_end - 1 - (rd->begin + rd->buffer_at);
            const size_t i = from > 0 ? (size_t)from : 0;
            const char *nl = i < rd->have ? memchr(rd->buffer + i, '\n', rd->have - i) : NULL;
            if (nl != NULL) {
                cut = (size_t)(nl - rd->buffer) + 1;
                last = 1;
            }
        }
        if (!last && rd->at_end) {
            cut = rd->have;
            last = 1;
        }
        if (!last && p->splittable && rd->have >= piece_size) {
            const char *nl = memrchr(rd->buffer, '\n', rd->have);
            if (nl != NULL) cut = (size_t)(nl - rd->buffer) + 1;
        }
        if (cut > 0 || last) {
            long long piece_lines = 0;
            if (search_piece(p->handle, rd->buffer, cut, rd->buffer_at, rd->lines, c, fail, &piece_lines) < 0)
                return ADVANCE_FAILED;
            if (c->stopped) return ADVANCE_FAILED;
            rd->lines += piece_lines;
            rd->buffer_at += (long long)cut;
            memmove(rd->buffer, rd->buffer + cut, rd->have - cut);
            rd->have -= cut;
            if (last) rd->done = 1;
            if (c->count >= BATCH_RECORDS || c->texts_used >= BATCH_TEXT_BYTES) return ADVANCE_BATCH;
            continue;
        }
        /* Read on: a piece at a time, and more room when a record is longer. */
        const size_t want = piece_size;
        if (rd->room - rd->have < want) {
            size_t room = rd->room ? rd->room : want;
            while (room - rd->have < want) {
                if (room > SIZE_MAX / 2) {
                    fail->code = QUARN_ERROR_MEMORY;
                    return ADVANCE_FAILED;
                }
                room *= 2;
            }
            char *b = realloc(rd->buffer, room);
            if (b == NULL) {
                fail->code = QUARN_ERROR_MEMORY;
                return ADVANCE_FAILED;
            }
            rd->buffer = b;
            rd->room = room;
        }
        const ssize_t n = read_some(rd, rd->buffer + rd->have, want);
        if (n < 0) {
            if (errno == EINTR) return ADVANCE_INTERRUPTED;
            fail->code = 0;
            fail->os_errno = errno;
            return ADVANCE_FAILED;
        }
        if (n == 0) rd->at_end = 1;
        rd->have += (size_t)n;
        rd->next_read += n;
    }
    return ADVANCE_BATCH;
}

/* The grep tuples (path, record_number, record, spans) of a batch; the batch is emptied. */
static PyObject *file_tuples(FileSearchObject *self) {
    Collector *c = &self->found;
    PyObject *list = PyList_New((Py_ssize_t)c->count);
    Py_ssize_t *span_ends = span_end_room(c);
    if (list == NULL || span_ends == NULL) {
        Py_XDECREF(list);
        PyMem_Free(span_ends);
        return NULL;
    }
    for (size_t k = 0; k < c->count; k++) {
        const FoundRecord *f = &c->records[k];
        const quarn_span *spans = c->spans + f->first_span;
        const char *bytes = c->texts + f->text_at;
        PyObject *text;
        if (self->pattern->text) {
            text = PyUnicode_DecodeUTF8(bytes, (Py_ssize_t)f->length, "surrogateescape");
            if (text == NULL) goto failed;
            TextWalker w;
            walker_start(&w, text, 1);
            Py_ssize_t start, end;
            if (record_in_characters(&w, 0, f->length, spans, f->nspans, &start, &end, span_ends) < 0) {
                Py_DECREF(text);
                goto failed;
            }
        } else {
            text = PyBytes_FromStringAndSize(bytes, (Py_ssize_t)f->length);
            if (text == NULL) goto failed;
            for (int j = 0; j < f->nspans; j++) {
                span_ends[2 * j] = (Py_ssize_t)spans[j].start;
                span_ends[2 * j + 1] = (Py_ssize_t)spans[j].end;
            }
        }
        PyObject *number = PyLong_FromLongLong(f->number);
        PyObject *span_list = span_tuple(spans, f->nspans, span_ends, 0);
        PyObject *tuple = number && span_list ? PyTuple_Pack(4, self->path, number, text, span_list) : NULL;
        Py_XDECREF(number);
        Py_XDECREF(span_list);
        Py_DECREF(text);
        if (tuple == NULL) goto failed;
        PyList_SET_ITEM(list, (Py_ssize_t)k, tuple);
    }
    PyMem_Free(span_ends);
    c->count = c->span_count = c->texts_used = 0;
    return list;
failed:
    PyMem_Free(span_ends);
    Py_DECREF(list);
    return NULL;
}

static PyObject *FileSearch_next(FileSearchObject *self) {
    Reader *rd = &self->reader;
    if (rd->done && self->found.count == 0) return NULL;
    while (!rd->done && self->found.count == 0) {
        Failure fail = {0, 0, ""};
        enum Advance a;
        Py_BEGIN_ALLOW_THREADS
        a = reader_advance(self->pattern, rd, &self->found, &fail);
        Py_END_ALLOW_THREADS
        if (a == ADVANCE_INTERRUPTED) {
            if (PyErr_CheckSignals() < 0) return NULL;
            continue;
        }
        if (a == ADVANCE_FAILED) {
            rd->done = 1;
            self->found.count = 0;
            return search_failed(self->pattern, &self->found, &fail, self->path);
        }
        if (self->found.count > 0) break;
    }
    if (self->found.count == 0) return NULL;
    return file_tuples(self);
}

static void FileSearch_dealloc(FileSearchObject *self) {
    Py_XDECREF(self->pattern);
    Py_XDECREF(self->path);
    free(self->reader.buffer);
    collector_free(&self->found);
    PyObject_Free(self);
}

static PyObject *FileSearch_lines(FileSearchObject *self, void *Py_UNUSED(closure)) {
    return PyLong_FromLongLong(self->reader.lines);
}

static PyGetSetDef FileSearch_getset[] = {
    {"lines", (getter)FileSearch_lines, NULL,
     "The newlines searched so far from where the range's first record begins.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject FileSearchType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quarn._quarn.FileSearch",
    .tp_basicsize = sizeof(FileSearchObject),
    .tp_dealloc = (destructor)FileSearch_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The search of an open file (or of a range of one): iterates over lists of\n"
              "(path, record_number, record, spans).",
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)FileSearch_next,
    .tp_getset = FileSearch_getset,
};

static PyObject *Pattern_search_file(PatternObject *self, PyObject *args) {
    PyObject *path;
    int fd;
    long long start = 0, end = -1;
    if (!PyArg_ParseTuple(args, "Oi|LL:_search_file", &path, &fd, &start, &end)) return NULL;
    if (start < 0 || (end >= 0 && end < start)) {
        PyErr_SetString(PyExc_ValueError, "a range of a file needs 0 <= start <= end");
        return NULL;
    }
    FileSearchObject *s = PyObject_New(FileSearchObject, &FileSearchType);
    if (s == NULL) return NULL;
    Py_INCREF(self);
    s->pattern = self;
    Py_INCREF(path);
    s->path = path;
    memset(&s->reader, 0, sizeof s->reader);
    memset(&s->found, 0, sizeof s->found);
    s->found.keep_texts = 1;
    s->reader.fd = fd;
    /* A range is read at its offsets; a descriptor alone is read from where it stands (a pipe too). */
    s->reader.positioned = PyTuple_GET_SIZE(args) > 2;
    s->reader.range_start = start;
    s->reader.range_end = end;
    if (end == start && end >= 0) s->reader.done = s->reader.started = 1;
    return (PyObject *)s;
}

static PyObject *Pattern_get_pattern(PatternObject *self, void *Py_UNUSED(closure)) {
    Py_INCREF(self->pattern);
    return self->pattern;
}

static PyObject *Pattern_get_words(PatternObject *self, void *Py_UNUSED(closure)) {
    Py_INCREF(self->words);
    return self->words;
}

static PyObject *Pattern_get_text(PatternObject *self, void *Py_UNUSED(closure)) {
    return PyBool_FromLong(self->text);
}

static PyObject *Pattern_get_splittable(PatternObject *self, void *Py_UNUSED(closure)) {
    return PyBool_FromLong(self->splittable);
}

static PyGetSetDef Pattern_getset[] = {
    {"pattern", (getter)Pattern_get_pattern, NULL, "The pattern as it was given to compile.", NULL},
    {"words", (getter)Pattern_get_words, NULL,
     "The command-line words (bytes) this pattern was compiled from: the options, then -e and the pattern.",
     NULL},
    {"text", (getter)Pattern_get_text, NULL, "True when the pattern searches str (as UTF-8), False for bytes.", NULL},
    {"splittable", (getter)Pattern_get_splittable, NULL,
     "True when its records are lines, each judged alone, so that a text may be searched in pieces.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyMethodDef Pattern_methods[] = {
    {"finditer", (PyCFunction)Pattern_finditer, METH_O,
     "finditer(data)\n--\n\n"
     "An iterator over the matches in data, in the order of the text: a Match for each match in\n"
     "each selected record. data is bytes-like for a bytes pattern (offsets in bytes) or str for a\n"
     "str pattern (offsets in characters). The whole text is searched before the first match is\n"
     "given, without the GIL; the iterator holds the data until it has given its last match."},
    {"search", (PyCFunction)Pattern_search, METH_O,
     "search(data)\n--\n\nThe first match in data, or None. The search stops at the first record that holds one."},
    {"records", (PyCFunction)Pattern_records, METH_O,
     "records(data)\n--\n\n"
     "The selected records of data, as a list of Record(number, start, text, spans): the line on\n"
     "which each begins, where it begins in data, its text, and its matches as (start, end, errors)\n"
     "in the text. With -v in the options the records hold no match and have no spans."},
    {"_search_file", (PyCFunction)Pattern_search_file, METH_VARARGS,
     "_search_file(path, fd, start=0, end=-1)\n--\n\n"
     "The search of the open descriptor fd (named path in what it gives), or of the records that\n"
     "begin in the range [start, end) of a regular file: an iterator over lists of grep tuples."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject PatternType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "quarn._quarn._Pattern",
    .tp_basicsize = sizeof(PatternObject),
    .tp_dealloc = (destructor)Pattern_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A compiled pattern: made by quarn.compile.",
    .tp_methods = Pattern_methods,
    .tp_getset = Pattern_getset,
    .tp_new = Pattern_new,
};

/* ---- The module ---- */

static PyObject *set_piece_size(PyObject *Py_UNUSED(module), PyObject *arg) {
    const Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n == -1 && PyErr_Occurred()) return NULL;
    if (n < 1) {
        PyErr_SetString(PyExc_ValueError, "a piece holds at least one byte");
        return NULL;
    }
    const size_t before = piece_size;
    piece_size = (size_t)n;
    return PyLong_FromSize_t(before);
}

static PyMethodDef module_functions[] = {
    {"_set_piece_size", set_piece_size, METH_O,
     "_set_piece_size(n)\n--\n\nSets the bytes of the pieces a text is searched in; returns the size before. For tests."},
    {NULL, NULL, 0, NULL},
};

static PyStructSequence_Field record_fields[] = {
    {"number", "the line on which the record begins, from 1"},
    {"start", "where the record begins in the data (characters for str, bytes otherwise)"},
    {"text", "the record's text, with its newline when the data has one"},
    {"spans", "its matches: a tuple of (start, end, errors), offsets in the text"},
    {NULL, NULL},
};

static PyStructSequence_Desc record_desc = {
    "quarn.Record",
    "A selected record: Record(number, start, text, spans), made by Pattern.records.",
    record_fields,
    4,
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quarn._quarn",
    "The compiled half of quarn: the library's handle calls, with the GIL released. Use the package quarn.",
    -1,
    module_functions,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__quarn(void) {
    if (PyType_Ready(&PatternType) < 0 || PyType_Ready(&MatchType) < 0 || PyType_Ready(&FileSearchType) < 0 ||
        PyType_Ready(&MatchIterType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (m == NULL) return NULL;
    PyObject *error_dict = Py_BuildValue("{s:O,s:O,s:O}", "msg", Py_None, "code", Py_None, "pattern", Py_None);
    if (error_dict == NULL) goto failed;
    ErrorType = PyErr_NewExceptionWithDoc(
        "quarn.error",
        "A pattern or option that quarn refuses, or a search that failed: str(e) is quarn's message.\n"
        "Attributes: msg (the message), code (the library's error code: 1 option, 2 pattern,\n"
        "3 input, 4 output, 5 memory), pattern (the pattern it was raised for).",
        NULL, error_dict);
    Py_DECREF(error_dict);
    RecordType = PyStructSequence_NewType(&record_desc);
    if (ErrorType == NULL || RecordType == NULL) goto failed;
    Py_INCREF(ErrorType);
    if (PyModule_AddObject(m, "error", ErrorType) < 0) goto failed;
    Py_INCREF(RecordType);
    if (PyModule_AddObject(m, "Record", (PyObject *)RecordType) < 0) goto failed;
    Py_INCREF(&PatternType);
    if (PyModule_AddObject(m, "_Pattern", (PyObject *)&PatternType) < 0) goto failed;
    Py_INCREF(&MatchType);
    if (PyModule_AddObject(m, "Match", (PyObject *)&MatchType) < 0) goto failed;
    if (PyModule_AddStringConstant(m, "__version__", QUARN_VERSION) < 0) goto failed;
    if (PyModule_AddIntConstant(m, "SCAN_LIMIT", (long)SCAN_LIMIT) < 0) goto failed;
    return m;
failed:
    Py_DECREF(m);
    return NULL;
}
