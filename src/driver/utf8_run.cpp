// The search of one input in character codes (UTF-8 mode with UTF8_CODES set).
//
// The input is read in chunks of whole records (a chunk ends after a newline and grows for a
// longer record; with -d records the whole input is one chunk), each chunk is translated into
// codes, and the engine of the pattern searches the codes as a memory input. Its records come to a
// sink (ChunkSink) with their offsets in the codes: each is handed on in the input's own bytes
// (its place comes from where the engine found it, never from its content), record numbers
// counted on from the chunks before, -b and -q offsets and the spans of its matches mapped from
// characters to bytes. Counts, -l, -v, the
// limits and the totals are the engine's own, as in byte mode: the chunks of one input are one
// input to them.
//
// Records without a needle of the pattern (utf8_needles) are left out of the codes unless -v or
// -d needs every record; the translated lines keep their numbers for -n. Byte offsets are found
// from marks (the code and byte where each translated piece of about 256 bytes began) by
// decoding forward, so no table per character is kept.
//
// Memory: a chunk (256 KiB, or a longer record) and its codes, and two words per piece (per
// 1/4096 of a longer chunk). So that a long record takes no more than twice what it takes in the
// C locale, the buffers grow without writing their new room (Bytes), a chunk of ASCII is its own
// codes (searched where it lies in the read buffer, which has the room for it), and the engines
// that copy a caller's text into a buffer of their own search the codes where they lie instead
// (mapped_memory_input, engines/mapped_input.h). A large file may give its chunks in place from
// its mapping (engines/mapped_input.cpp) instead of read into a buffer; that is off
// (utf8_run_maps in utf8_text.h says why).
//
// Tested by tests/cli/utf8.cases (prefixes, offsets, -d), tests/cli/utf8_random.py (records and
// -n numbers against a reference, a record longer than a chunk, offsets with and without needles),
// tests/unit/utf8_memory_test.cpp (file against memory mode across a chunk boundary),
// tests/unit/mapped_input_test.cpp (mapped against read) and tests/cli/out_of_memory.py (a long
// record within twice the address space of the C locale's search; a record longer than memory).
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/state.h"
#include "driver/utf8_needles.h"
#include "driver/utf8_text.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "output/output.h"
#include "output/record.h"

bool utf8_run_maps = false;

namespace {

constexpr long CHUNK = 1 << 18;

// The records' numbers are shown: -n, and JSON's line numbers.
bool records_numbered() { return LINENUM || MATCH_DISPLAY.json; }
// Room behind the codes for what the engines write there: the plain engines' boundary and
// sentinel (QUARN_MEM_ROOM), the shift-and search's delimiter copy and sentinel (MappedInput::ROOM).
constexpr size_t CODE_SLACK = MappedInput::ROOM;

// Bytes that grow without touching what they do not hold yet: realloc, whose large blocks the
// system maps page by page as they are written (and moves without copying), where a vector would
// write zeros over all of its new room, and copy the old on every growth. `front` bytes of zeros
// stand in front of byte 0 (the shift-and search puts the boundary in front of its text there).
class Bytes {
  public:
    explicit Bytes(size_t front = 0) : front_(front) {}
    ~Bytes() { std::free(block_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    unsigned char *data() const { return block_ + front_; }
    // Room for n bytes, the first `keep` of them kept; std::bad_alloc when there is no memory
    // (the input then ends with a message, search_input in run.cpp). The caller grows n as it
    // needs (a record longer than a chunk doubles it); a little more is taken so that chunks
    // of about the same size do not each take a new block.
    void reserve(size_t n, size_t keep) {
        if (n <= capacity_) return;
        const size_t want = n + std::min(n / 8, static_cast<size_t>(1) << 20);
        void *grown;
        if (keep > 0) {
            grown = std::realloc(block_, front_ + want);
        } else {
            std::free(block_);
            block_ = nullptr;
            capacity_ = 0;
            grown = std::malloc(front_ + want);
        }
        if (grown == nullptr) throw std::bad_alloc();
        block_ = static_cast<unsigned char *>(grown);
        capacity_ = want;
        std::memset(block_, 0, front_);
    }

  private:
    size_t front_;
    unsigned char *block_ = nullptr;
    size_t capacity_ = 0;
};

// A run of whole lines of the chunk that was translated: text[byte_start, byte_end) is
// codes[code_start, code_start + its characters).
struct Range {
    long byte_start, byte_end, code_start;
};

struct Chunk {
    const unsigned char *text;     // the input's own bytes
    long length;
    // text is the runner's own buffer, with MappedInput::FRONT bytes in front of it and
    // CODE_SLACK behind, which the engines may write (not a caller's memory, not a mapping).
    bool own_text = false;
    Bytes codes{static_cast<size_t>(MappedInput::FRONT)};
    const unsigned char *searched = nullptr;   // the codes: codes.data(), or text as it is
    long count = 0;
    std::vector<Range> ranges;      // in order; all of the chunk unless needles left lines out
    std::vector<std::pair<long, long>> marks;   // (code, byte) where a piece of translation began
    std::vector<long long> numbers; // with -n and needles: the line number of each translated line
    long long byte_base = 0;       // offset of text[0] in the input
    long long records_before = 0;  // records of the chunks before
};

// A mark every MARK bytes; in a longer chunk (a long record) every 1/MARKS of it, so that the
// marks stay a small part of the memory (a mark only shortens the decoding of a record's offset).
constexpr long MARK = 256;
constexpr long MARKS = 1 << 12;

// Whether text[0, n) is ASCII, eight bytes at a time.
bool all_ascii(const unsigned char *text, long n) {
    long i = 0;
#if defined(__SSE2__)
    // 64 bytes a step, their high bits gathered over 4 KiB before one test.
    while (i + 64 <= n) {
        const long block_end = std::min(n - 63, i + 4096);
        __m128i any = _mm_setzero_si128();
        for (; i < block_end; i += 64) {
            const __m128i *v = reinterpret_cast<const __m128i *>(text + i);
            any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                                 _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3))));
        }
        if (_mm_movemask_epi8(any) != 0) return false;
    }
#endif
    uint64_t any = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        any |= w;
        if ((i & 4095) == 0 && (any & 0x8080808080808080ull)) return false;
    }
    for (; i < n; i++) any |= text[i];
    return (any & 0x8080808080808080ull) == 0;
}

// The byte offset in the chunk where the character of code byte code_offset begins, or the end
// of the last translated byte for code_offset == count.
long byte_in_chunk(const Chunk &c, long long code_offset) {
    if (c.ranges.empty()) return 0;
    if (code_offset >= c.count) return c.ranges.back().byte_end;
    if (code_offset < 0) return c.ranges.front().byte_start;
    size_t r = 0, hi = c.ranges.size();
    while (hi - r > 1) {
        const size_t mid = (r + hi) / 2;
        if (c.ranges[mid].code_start <= code_offset) r = mid;
        else hi = mid;
    }
    long code = c.ranges[r].code_start, byte = c.ranges[r].byte_start;
    auto m = std::upper_bound(c.marks.begin(), c.marks.end(), std::make_pair(static_cast<long>(code_offset), LONG_MAX));
    if (m != c.marks.begin() && std::prev(m)->first > code) {
        code = std::prev(m)->first;
        byte = std::prev(m)->second;
    }
    while (code < code_offset) {
        int len;
        const int units = utf8_code_length(utf8_decode(c.text + byte, c.length - byte, &len));
        if (code + units > code_offset) break;   // inside a two-byte code: its character
        byte += len;
        code += units;
    }
    return byte;
}

// The end of the bytes of the characters before code_offset (the end of the last one, which
// may lie before a line that was left out).
long byte_end_in_chunk(const Chunk &c, long long code_offset) {
    if (code_offset <= 0) return byte_in_chunk(c, 0);
    const long last = byte_in_chunk(c, code_offset - 1);
    int len;
    utf8_decode(c.text + last, c.length - last, &len);
    return last + len;
}

long long byte_offset(const Chunk &c, long long code_offset) {
    if (code_offset < 0) return c.byte_base + code_offset;
    if (code_offset > c.count) return c.byte_base + byte_in_chunk(c, c.count) + (code_offset - c.count);
    return c.byte_base + byte_in_chunk(c, code_offset);
}

// The -b offset in bytes of the engine's offset in codes, counted as the engine counts it in
// bytes: the plain-pattern engines give the occurrence's last character (in bytes its last byte),
// the multi-pattern engine the byte after the occurrence's first one, the others a record's end
// (a newline or a delimiter's first character, where both counts meet).
long long record_offset(const Chunk &c, long long code_offset) {
    if (code_offset < 0 || code_offset >= c.count) return byte_offset(c, code_offset);
    if (PAT_FILE || PAT_BUFFER) {
        if (code_offset == 0) return byte_offset(c, 0);
        return byte_offset(c, code_offset - 1) + 1;
    }
    if (SIMPLE_ENGINE) return c.byte_base + byte_end_in_chunk(c, code_offset + 1) - 1;
    return byte_offset(c, code_offset);
}

// Takes the records the engine finds in a chunk's codes and hands each on in the input's own
// bytes: the record's place comes from where the engine found it (its offset in the codes), never
// from its content, since records that differ only in characters the pattern does not name have
// the same codes. Record numbers go on from the chunks before; -b and -q values are mapped from
// codes to bytes as each engine counts them in bytes.
class ChunkSink : public RecordSink {
  public:
    ChunkSink(const Chunk &c, RecordSink &next) : c_(c), next_(next) {}
    bool listed = false;   // -l wrote the input's name

    int record(Search &q, const Record &r) override {
        const long long at = r.input_offset;
        // An engine closes a last line that has no newline with one of its own: that byte lies
        // behind the codes, and is written as a newline after the record's bytes.
        long long codes = r.length;
        bool closing_newline = false;
        if (at + codes > c_.count && codes > 0 && r.text[codes - 1] == '\n') {
            codes--;
            closing_newline = true;
        }
        const long from = byte_in_chunk(c_, at);
        const long to = byte_end_in_chunk(c_, at + codes);
        Record out = r;
        out.text = c_.text + from;
        out.length = to - from;
        out.add_newline = r.add_newline || closing_newline;
        out.input_offset = c_.byte_base + from;
        if (records_numbered() && (r.form == PrefixForm::Line || r.form == PrefixForm::Regex)) {
            out.number = r.number + c_.records_before;
            if (!c_.numbers.empty() && r.number >= 1 && r.number <= static_cast<long long>(c_.numbers.size()))
                out.number = c_.numbers[static_cast<size_t>(r.number - 1)];
        }
        if (r.spans) {
            map_spans(r, at, from);
            out.spans = &spans_;
            out.edits = r.edits ? &edits_ : nullptr;
        }
        out.byte_offset = record_offset(c_, r.byte_offset);
        // The -q offset and length stand to the record's bytes as they do in byte mode.
        out.range_offset = out.input_offset + (r.range_offset - at);
        out.range_length = out.length + (closing_newline ? 1 : 0) + (r.range_length - r.length);
        return next_.record(q, out);
    }
    int input_listed(Search &q) override {
        listed = true;
        return next_.input_listed(q);
    }

  private:
    // The spans (and edits) of a record in codes, as offsets in its bytes from `from` on: a
    // character's bytes take the look of its code.
    void map_spans(const Record &r, long long at, long from) {
        spans_.clear();
        edits_.clear();
        auto byte_at = [&](long long code) { return byte_in_chunk(c_, at + code) - from; };
        auto byte_end = [&](long long code) { return byte_end_in_chunk(c_, at + code) - from; };
        for (size_t k = 0; k < r.spans->size(); k++) {
            MatchSpan s = (*r.spans)[k];
            const long start = byte_at(s.start), end = byte_end(s.end);
            if (r.edits && k < r.edits->size()) {
                const SpanEdits &e = (*r.edits)[k];
                SpanEdits m;
                for (long q = s.start; q < s.end; q++) {
                    const long n = byte_end(q + 1) - byte_at(q);
                    const SpanByte look = static_cast<size_t>(q - s.start) < e.bytes.size() ? e.bytes[static_cast<size_t>(q - s.start)] : SpanByte::exact;
                    m.bytes.insert(m.bytes.end(), static_cast<size_t>(n > 0 ? n : 0), look);
                }
                for (long d : e.deletions) m.deletions.push_back(d >= s.end ? end : byte_at(d));
                edits_.push_back(std::move(m));
            }
            s.start = start;
            s.end = end;
            spans_.push_back(s);
        }
    }

    const Chunk &c_;
    RecordSink &next_;
    std::vector<MatchSpan> spans_;
    std::vector<SpanEdits> edits_;
};

// The lines of the chunk that hold a needle, as ranges of whole lines.
void candidate_ranges(Chunk &c, const NeedleScan &scan) {
    std::vector<std::pair<long, long>> lines;
    const unsigned char *const text = c.text;
    const long n = c.length;
    scan.scan(text, n, [&](long at) {
        const void *before = at > 0 ? memrchr(text, '\n', static_cast<size_t>(at)) : nullptr;
        const long a = before ? static_cast<const unsigned char *>(before) - text + 1 : 0;
        const void *nl = std::memchr(text + at, '\n', static_cast<size_t>(n - at));
        const long b = nl ? static_cast<const unsigned char *>(nl) - text + 1 : n;
        lines.push_back({a, b});
        return b;
    });
    std::sort(lines.begin(), lines.end());
    c.ranges.clear();
    for (const auto &[a, b] : lines) {
        if (!c.ranges.empty() && a <= c.ranges.back().byte_end) {
            c.ranges.back().byte_end = std::max(c.ranges.back().byte_end, b);
            continue;
        }
        c.ranges.push_back({a, b, 0});
    }
}

// Translates the ranges; with -n and needles also numbers each translated line. ASCII is its own
// code: a chunk of the runner's own that is all ASCII and translated whole is searched as it is
// (a long record then takes no second copy of itself).
void translate(Chunk &c, bool filtered) {
    const bool as_is = c.own_text && c.ranges.size() == 1 && c.ranges[0].byte_start == 0 &&
                       c.ranges[0].byte_end == c.length && all_ascii(c.text, c.length);
    if (!as_is) {
        long bytes = 0;   // what is translated: a code for each character, no more
        for (const Range &r : c.ranges) bytes += r.byte_end - r.byte_start;
        c.codes.reserve(static_cast<size_t>(bytes) + CODE_SLACK, 0);
    }
    c.searched = as_is ? c.text : c.codes.data();
    const long mark = std::max(MARK, c.length / MARKS);
    c.marks.clear();
    c.numbers.clear();
    long k = 0;
    long long line = c.records_before, counted_to = 0;
    for (Range &r : c.ranges) {
        r.code_start = k;
        if (filtered && records_numbered()) {
            line += std::count(c.text + counted_to, c.text + r.byte_start, '\n');
            for (const unsigned char *q = c.text + r.byte_start; q < c.text + r.byte_end;) {
                c.numbers.push_back(++line);
                const void *nl = std::memchr(q, '\n', static_cast<size_t>(c.text + r.byte_end - q));
                q = nl ? static_cast<const unsigned char *>(nl) + 1 : c.text + r.byte_end;
            }
            counted_to = r.byte_end;
        }
        // A mark every MARK bytes or so: the piece ends before a byte that cannot continue a
        // character, or after three that can, so no character is cut.
        long byte = r.byte_start;
        while (byte < r.byte_end) {
            c.marks.push_back({k, byte});
            long take = std::min(r.byte_end - byte, mark);
            for (int more = 0; more < 3 && byte + take < r.byte_end && (c.text[byte + take] & 0xC0) == 0x80; more++)
                take++;
            k += as_is ? take : utf8_translate(c.text + byte, take, c.codes.data() + k);
            byte += take;
        }
    }
    c.count = k;
    // What the engines find behind the codes before they write there (behind a chunk searched
    // as it is, search_chunk does this).
    if (!as_is) std::memset(c.codes.data() + k, 0, CODE_SLACK);
}

// Searches one chunk; sets *stop when nothing more of the input is to be searched.
int search_chunk(Chunk &c, const NeedleScan &scan, int file_index, bool *stop) {
    const bool filtered = !scan.needles.empty() && !INVERSE && !DELIMITER;
    if (filtered) {
        candidate_ranges(c, scan);
    } else {
        c.ranges.assign(1, Range{0, c.length, 0});
    }
    translate(c, filtered);

    // The engine searches the codes as a caller's memory, its records going to the chunk's sink;
    // all of that is put back however the search ends (no memory ends it with an exception).
    struct Diverted {
        char *saved_in = quarn_inbuffer;
        int saved_len = quarn_inlen;
        RecordSink *saved_sink = nullptr;
        ~Diverted() {
            mapped_memory_input(nullptr, 0);
            set_record_sink(default_search(), saved_sink);
            quarn_inbuffer = saved_in;
            quarn_inlen = saved_len;
        }
    };
    // Behind a chunk searched as it is stand the next chunk's first bytes: they are kept aside
    // while the engine may write there, and it finds zeros there as it would behind codes.
    struct Behind {
        unsigned char *at = nullptr;
        unsigned char saved[CODE_SLACK];
        ~Behind() {
            if (at != nullptr) std::memcpy(at, saved, CODE_SLACK);
        }
    } behind;
    if (c.searched == c.text) {
        behind.at = const_cast<unsigned char *>(c.text) + c.count;
        std::memcpy(behind.saved, behind.at, CODE_SLACK);
        std::memset(behind.at, 0, CODE_SLACK);
    }
    ChunkSink sink(c, record_sink(default_search()));
    int rc;
    {
        Diverted diverted;
        quarn_inbuffer = reinterpret_cast<char *>(const_cast<unsigned char *>(c.searched));
        quarn_inlen = static_cast<int>(c.count);
        CurrentByteOffset = 0;
        diverted.saved_sink = set_record_sink(default_search(), &sink);
        // The codes are the runner's own, with room in front and behind: the shift-and search
        // takes them where they lie instead of copying a long record into a buffer of its own.
        mapped_memory_input(const_cast<unsigned char *>(c.searched), c.count);
        rc = run_engine(-1, file_index);
    }
    CurrentByteOffset = c.byte_base + c.length;
    if (rc < 0) return -1;

    if (records_numbered()) c.records_before += std::count(c.text, c.text + c.length, '\n');
    c.byte_base += c.length;
    *stop = sink.listed || (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
            (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE);
    return 0;
}

// The end of the chunk in text[0..n): after its last newline, or 0 when it has none.
long chunk_end(const unsigned char *text, long n) {
    for (long k = n; k > 0; k--)
        if (text[k - 1] == '\n') return k;
    return 0;
}

// A mapped file (mapped_input.h) gives its chunks where they lie: they are cut as a memory
// input's are, and made ready a window at a time just ahead of the chunk.
int run_mapped(MappedInput &in, Chunk &c, const NeedleScan &scan, int file_index) {
    // Taken a chunk at a time (a window at most), so that the pages held stay near one chunk.
    const long want = static_cast<long>(std::min<long long>(mapped_window, CHUNK));
    long long pos = 0;     // the next chunk's first byte
    long long ready = 0;   // the bytes made ready
    bool stop = false;
    bool at_end = false;
    // A file that lost bytes already taken (it shrank) ends with the last complete line before its new
    // end.
    auto last_lines = [&]() {
        const long long have = std::min(ready, in.size()) - pos;
        const long end = have > 0 ? chunk_end(in.text() + pos, static_cast<long>(have)) : 0;
        if (end == 0) return 0;
        c.text = in.text() + pos;
        c.length = end;
        return search_chunk(c, scan, file_index, &stop);
    };
    while (!stop) {
        // More than a chunk ready (so that a chunk's end can be found), or to the end of the file.
        while (!at_end && ready - pos <= CHUNK) {
            const long n = in.take(pos, ready, want);
            if (n <= 0) at_end = true;
            ready += n;
        }
        if (in.lost()) return last_lines();
        long take = static_cast<long>(ready - pos);
        if (take == 0) break;
        if (take > CHUNK) {
            long end = chunk_end(in.text() + pos, CHUNK);
            long looked = CHUNK;   // bytes of the chunk known to hold no newline
            while (end == 0) {
                // A record longer than the chunk: it ends at the next newline, or at the end.
                const unsigned char *const src = in.text() + pos;
                const void *nl = std::memchr(src + looked, '\n', static_cast<size_t>(take - looked));
                if (nl) {
                    end = static_cast<const unsigned char *>(nl) - src + 1;
                    break;
                }
                looked = take;
                if (at_end) {
                    end = take;
                    break;
                }
                const long n = in.take(pos, ready, want);
                if (n <= 0) at_end = true;
                ready += n;
                if (in.lost()) return last_lines();
                take = static_cast<long>(ready - pos);
            }
            take = end;
        }
        c.text = in.text() + pos;
        c.length = take;
        if (search_chunk(c, scan, file_index, &stop) < 0) return -1;
        pos += take;
    }
    return 0;
}

}  // namespace

int utf8_run_input(int fd, int file_index) {
    Chunk c;
    // The scan tables of the pattern's needles, built again when the pattern changes.
    static std::unique_ptr<NeedleScan> scan;
    if (!scan || scan->needles != utf8_needles()) scan = std::make_unique<NeedleScan>(utf8_needles());
    bool stop = false;
    // Records cut by -d may hold newlines: then the input is searched as one chunk.
    const bool whole = DELIMITER != 0;
    if (fd == -1) {
        const auto *src = reinterpret_cast<const unsigned char *>(quarn_inbuffer);
        const long len = quarn_inbuffer && quarn_inlen > 0 ? quarn_inlen : 0;
        long pos = 0;
        do {
            long take = len - pos;
            if (!whole && take > CHUNK) {
                long end = chunk_end(src + pos, CHUNK);
                if (end == 0) {
                    const void *nl = std::memchr(src + pos + CHUNK, '\n', static_cast<size_t>(len - pos - CHUNK));
                    end = nl ? static_cast<const unsigned char *>(nl) - (src + pos) + 1 : len - pos;
                }
                take = end;
            }
            c.text = src + pos;
            c.length = take;
            if (search_chunk(c, *scan, file_index, &stop) < 0) return -1;
            pos += take;
        } while (pos < len && !stop);
        return 0;
    }

    if (!whole && utf8_run_maps) {
        MappedInput mapped(fd);
        if (mapped.ok()) return run_mapped(mapped, c, *scan, file_index);
    }

    // A chunk of whole records read into `buf`: read on (the buffer doubling) while it holds no
    // newline; the bytes searched for one already (`looked`) are not searched again.
    // The buffer has the room the engines need around a text, so that a chunk of ASCII is
    // searched where it lies. A record longer than a chunk doubles it, but never past the rest
    // of a plain file (and one byte, which tells its end; a chunk more where the file grew).
    Bytes buf(static_cast<size_t>(MappedInput::FRONT));
    c.own_text = true;
    struct stat st;
    const long long file_size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
    auto longer = [&](long have) {
        long more = have * 2;
        if (file_size >= 0)
            more = static_cast<long>(std::min<long long>(more, std::max<long long>(file_size - c.byte_base + 1, have + CHUNK)));
        return more;
    };
    long have = 0;
    long looked = 0;
    bool eof = false;
    long want = CHUNK;
    for (;;) {
        while (!eof && have < want) {
            buf.reserve(static_cast<size_t>(want) + 1 + CODE_SLACK, static_cast<size_t>(have));
            const int ask = static_cast<int>(std::min<long>(want - have, INT_MAX));
            const int got = fill_buf(fd, buf.data() + have, ask);
            if (got > 0) have += got;
            if (got < ask) eof = true;
        }
        long end = have;
        if (!eof) {
            end = 0;
            if (!whole && have > looked) {
                const void *nl = memrchr(buf.data() + looked, '\n', static_cast<size_t>(have - looked));
                if (nl != nullptr) end = static_cast<const unsigned char *>(nl) - buf.data() + 1;
            }
            looked = have;
        }
        if (end == 0 && !eof) {
            want = longer(have);   // a record longer than the chunk, or -d records: read on
            continue;
        }
        c.text = buf.data();
        c.length = end;
        if (end > 0 && search_chunk(c, *scan, file_index, &stop) < 0) return -1;
        if (stop || (eof && end == have)) break;
        std::memmove(buf.data(), buf.data() + end, static_cast<size_t>(have - end));
        have -= end;
        looked = have;   // the rest of a chunk holds no newline
        want = CHUNK > have ? CHUNK : longer(have);
    }
    return 0;
}
