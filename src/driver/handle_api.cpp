// The handle interface of include/quarn.h: quarn_compile, quarn_scan_buffer, quarn_scan_fd,
// quarn_scan_path and quarn_free.
//
// A quarn_pattern holds the words it was compiled from. The engines still work on the one search
// state of the process, so a scan takes the state in turn (one lock for every call) and, when
// another pattern was compiled into it since, compiles its own again first; records reach the
// caller through a record sink (output/record.h) behind the span finder, never through the output.
// Messages are collected (core/diagnostics.h) and never printed: the caller gets the code and the
// text of a refusal.
//
// The caller's text is const. The plain-pattern engines write their boundary and sentinel behind
// the text, and the UTF-8 runner zeros behind a chunk it hands on as it is: for those the text is
// searched in a copy with that room behind it, made in memory each thread keeps from one scan to
// the next (a caller that searches a long text in pieces, as the Python module does, copies into
// pages already mapped and in the caches). Every other engine only reads the caller's bytes, and
// searches them where they lie. A descriptor or a path is read whole.
//
// Why the callback path is fast: a record's number is the count of the newlines in front of it,
// counted from the record before, a vector at a time (the byte loop cost more than the search of
// a rare pattern).
//
// Tested by tests/unit/handle_api_test.cpp (every engine family against the command line, spans,
// numbers across long gaps, errors, a callback that stops, threads) and tests/install (a C and a
// C++ program); the copy and its absence by the same cases, which run every engine family.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "driver/driver.h"
#include "driver/library.h"
#include "driver/options.h"
#include "driver/record_spans.h"
#include "driver/state.h"
#include "output/record.h"
#include "quarn.h"

struct quarn_pattern {
    std::vector<std::string> words;   // argv[0], "-V0", then the caller's words
    std::string typed;                // the pattern as the options reader gave it
    unsigned long serial = 0;         // which compilation the search state holds
};

namespace {

std::mutex state_lock;          // the engines' search state is one per process
unsigned long next_serial = 1;
unsigned long compiled_serial = 0;   // the pattern the search state holds now

// Output that goes nowhere: count lines and the like of a scan.
FILE *discarding_stream() {
    static FILE *sink = [] {
        cookie_io_functions_t io{};
        io.write = [](void *, const char *, size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
        return fopencookie(nullptr, "w", io);
    }();
    return sink;
}

void copy_message(const std::string &text, char *message, size_t size) {
    if (message == nullptr || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// What a failed call says: the first message it wrote (as the command line writes it, without
// the program's name in front and the newline), else the library's record of the failure.
std::string failure_text(const DiagnosticCapture &capture, const std::string &program) {
    std::string t = capture.text();
    const size_t nl = t.find('\n');
    if (nl != std::string::npos) t.resize(nl);
    const std::string prefix = program + ": ";
    if (t.compare(0, prefix.size(), prefix) == 0) t.erase(0, prefix.size());
    if (!t.empty()) return t;
    const char *kept = quarn_error_message();
    return kept != nullptr ? kept : "";
}

// Compiles p into the search state (the lock held): the options and the pattern, and a search of
// no text, which compiles the pattern. 0, or -1 with the failure recorded.
int compile_into_state(quarn_pattern &p) {
    std::vector<char *> argv;
    for (const std::string &w : p.words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    EXITONERROR = 0;
    const int n = memquarn_init(static_cast<int>(p.words.size()), argv.data(), MAXPATT, Pattern);
    if (n <= 0 && !PAT_FILE && !PAT_BUFFER) {
        if (quarn_error() == QUARN_ERROR_NONE) keep_library_error(QUARN_ERROR_PATTERN, "no pattern given");
        return -1;
    }
    p.typed.assign(Pattern, static_cast<size_t>(n > 0 ? n : 0));
    char room[QUARN_MEM_ROOM + 1] = "";
    if (memquarn_search(n, &p.typed[0], 0, room, 0, discarding_stream()) < 0) return -1;
    compiled_serial = p.serial;
    return 0;
}

// The newlines in p[0, n). A record's number is the count of every newline in front of it, so this
// runs over the whole text of a scan: a vector at a time (the byte loop took more time than the
// search of a rare pattern).
#if defined(__x86_64__)
__attribute__((target("avx2"))) long long count_newlines_wide(const char *p, size_t n) {
    // Each byte lane counts down by one per newline for at most 255 steps, then the lanes are
    // summed into four 64-bit counts, so no lane wraps.
    const __m256i newline = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
    __m256i total = zero;
    size_t k = 0;
    while (k + 32 <= n) {
        __m256i lanes = zero;
        for (int steps = 0; steps < 255 && k + 32 <= n; steps++, k += 32)
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k)), newline));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(lanes, zero));
    }
    long long count = _mm256_extract_epi64(total, 0) + _mm256_extract_epi64(total, 1) +
                      _mm256_extract_epi64(total, 2) + _mm256_extract_epi64(total, 3);
    for (; k < n; k++) count += p[k] == '\n';
    return count;
}

long long count_newlines_narrow(const char *p, size_t n) {
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    long long count = 0;
    size_t k = 0;
    while (k + 16 <= n) {
        __m128i lanes = zero;
        for (int steps = 0; steps < 255 && k + 16 <= n; steps++, k += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)), newline));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    }
    for (; k < n; k++) count += p[k] == '\n';
    return count;
}

long long count_newlines(const char *p, size_t n) {
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return wide ? count_newlines_wide(p, n) : count_newlines_narrow(p, n);
}
#else
long long count_newlines(const char *p, size_t n) {
    long long count = 0;
    for (size_t k = 0; k < n; k++) count += p[k] == '\n';
    return count;
}
#endif

// Hands the records of a scan to the caller's function.
class CallerSink : public RecordSink {
  public:
    CallerSink(const char *input, const char *file, quarn_record_fn fn, void *ctx)
        : input_(input), file_(file), fn_(fn), ctx_(ctx) {}
    bool stopped = false;

    int record(Search &, const Record &r) override {
        // The line on which the record begins: the newlines before it, counted on from the last.
        const long long at = r.input_offset < 0 ? counted_to_ : r.input_offset;
        if (at > counted_to_) {
            line_ += count_newlines(input_ + counted_to_, static_cast<size_t>(at - counted_to_));
            counted_to_ = at;
        }
        spans_.clear();
        if (r.spans)
            for (const MatchSpan &s : *r.spans)
                spans_.push_back(quarn_span{static_cast<size_t>(s.start), static_cast<size_t>(s.end), s.errors});
        text_.assign(reinterpret_cast<const char *>(r.text), static_cast<size_t>(r.length));
        if (r.add_newline) text_ += '\n';
        quarn_record out{text_.data(), text_.size(), line_, at, file_, spans_.data(), static_cast<int>(spans_.size())};
        if (fn_ != nullptr && fn_(ctx_, &out) != 0) {
            stopped = true;
            return -1;
        }
        return 0;
    }
    int input_listed(Search &) override { return 0; }

  private:
    const char *input_;
    const char *file_;
    quarn_record_fn fn_;
    void *ctx_;
    long long counted_to_ = 0, line_ = 1;
    std::vector<quarn_span> spans_;
    std::string text_;
};

// The copy of a caller's text for the engines that write behind it: kept from one scan to the
// next (a caller that searches a long text in pieces copies each into memory already mapped and in
// the caches), let go after a scan when it grew past kKeptCopy.
class CopyRoom {
  public:
    char *take(size_t n) {
        if (n > size_) {
            std::unique_ptr<char[]> grown(new (std::nothrow) char[n]);
            if (!grown) return nullptr;
            bytes_ = std::move(grown);
            size_ = n;
        }
        return bytes_.get();
    }
    void settle() {
        if (size_ > kKeptCopy) {
            bytes_.reset();
            size_ = 0;
        }
    }

  private:
    static constexpr size_t kKeptCopy = size_t{4} << 20;
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};
thread_local CopyRoom copy_room;

long long scan(quarn_pattern *p, const char *text, size_t length, const char *file, quarn_record_fn fn,
               void *ctx) {
    std::lock_guard<std::mutex> hold(state_lock);
    DiagnosticCapture capture;
    begin_library_call(QUARN_ERROR_PATTERN);
    if (p == nullptr || length > static_cast<size_t>(INT32_MAX) - QUARN_MEM_ROOM) {
        keep_library_error(QUARN_ERROR_INPUT, p == nullptr ? "no pattern" : "the text is too long");
        return -1;
    }
    if (compiled_serial != p->serial && compile_into_state(*p) < 0) return -1;
    // Only the plain-pattern engines (their boundary and sentinel) and the UTF-8 runner (zeros
    // behind a chunk it hands on as it is) write behind the text; the others read the caller's
    // bytes, and copy them block by block into buffers of their own where they need room.
    const bool writes_behind = SIMPLE_ENGINE || UTF8_CODES;
    char *searched = const_cast<char *>(text);
    if (writes_behind) {
        searched = copy_room.take(length + QUARN_MEM_ROOM);
        if (searched == nullptr) {
            keep_library_error(QUARN_ERROR_MEMORY, "not enough memory for a copy of the text");
            return -1;
        }
        if (length > 0) std::memcpy(searched, text, length);
        std::memset(searched + length, 0, QUARN_MEM_ROOM);
    }
    struct LetGo {
        bool copied;
        ~LetGo() {
            if (copied) copy_room.settle();
        }
    } let_go{writes_behind};
    CallerSink sink(searched, file, fn, ctx);
    RecordSink *const before = set_record_sink(default_search(), &sink);
    request_spans(true);
    const int rc = memquarn_search(static_cast<int>(p->typed.size()), &p->typed[0], static_cast<int>(length),
                                   searched, 0, discarding_stream());
    request_spans(false);
    set_record_sink(default_search(), before);
    if (rc < 0 && !sink.stopped) return -1;
    return num_of_matched;
}

// The whole of a descriptor's input, read.
bool read_all(int fd, std::string &out) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char block[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(block, static_cast<size_t>(n));
    }
}

}  // namespace

quarn_pattern *quarn_compile(int argc, char **argv, int *error, char *message, size_t size) {
    std::lock_guard<std::mutex> hold(state_lock);
    DiagnosticCapture capture;
    begin_library_call(QUARN_ERROR_OPTION);
    auto p = std::make_unique<quarn_pattern>();
    p->words.push_back(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "quarn");
    p->words.push_back("-V0");
    for (int k = 1; k < argc; k++) p->words.push_back(argv[k] != nullptr ? argv[k] : "");
    p->serial = next_serial++;
    // Only options and a pattern: a search of files is the caller's, through quarn_scan_path.
    Options o;
    OptionsReading reading;
    std::vector<char *> words;
    for (const std::string &w : p->words) words.push_back(const_cast<char *>(w.c_str()));
    words.push_back(nullptr);
    int rc = read_options(static_cast<int>(p->words.size()), words.data(), o, reading, MAXPATT);
    if (reading.pattern_file_fd >= 0) close(reading.pattern_file_fd);
    if (rc == 0 && !o.file_words.empty()) {
        keep_library_error(QUARN_ERROR_OPTION, "file names are not taken here: search a path with quarn_scan_path");
        rc = -1;
    } else if (rc > 0) {
        keep_library_error(QUARN_ERROR_OPTION, "--help, --version and -V do not compile a pattern");
        rc = -1;
    } else if (rc == 0) {
        rc = compile_into_state(*p);
    } else if (quarn_error() == QUARN_ERROR_NONE) {
        keep_library_error(reading.error_kind ? reading.error_kind : QUARN_ERROR_OPTION, reading.error_message.c_str());
    }
    if (rc < 0) {
        if (error) *error = quarn_error() != QUARN_ERROR_NONE ? quarn_error() : QUARN_ERROR_PATTERN;
        copy_message(failure_text(capture, p->words[0]), message, size);
        return nullptr;
    }
    if (error) *error = QUARN_ERROR_NONE;
    copy_message("", message, size);
    return p.release();
}

long long quarn_scan_buffer(const quarn_pattern *pattern, const char *text, size_t length, quarn_record_fn fn,
                            void *ctx) {
    return scan(const_cast<quarn_pattern *>(pattern), text, length, nullptr, fn, ctx);
}

long long quarn_scan_fd(const quarn_pattern *pattern, int fd, quarn_record_fn fn, void *ctx) {
    std::string all;
    if (!read_all(fd, all)) {
        std::lock_guard<std::mutex> hold(state_lock);
        begin_library_call(QUARN_ERROR_INPUT);
        keep_library_error(QUARN_ERROR_INPUT, std::strerror(errno));
        return -1;
    }
    return scan(const_cast<quarn_pattern *>(pattern), all.data(), all.size(), nullptr, fn, ctx);
}

long long quarn_scan_path(const quarn_pattern *pattern, const char *path, quarn_record_fn fn, void *ctx) {
    const int fd = path != nullptr ? open(path, O_RDONLY) : -1;
    std::string all;
    if (fd < 0 || !read_all(fd, all)) {
        const std::string why = std::string(path ? path : "(null)") + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        std::lock_guard<std::mutex> hold(state_lock);
        begin_library_call(QUARN_ERROR_INPUT);
        keep_library_error(QUARN_ERROR_INPUT, why.c_str());
        return -1;
    }
    close(fd);
    return scan(const_cast<quarn_pattern *>(pattern), all.data(), all.size(), path, fn, ctx);
}

void quarn_free(quarn_pattern *pattern) { delete pattern; }
