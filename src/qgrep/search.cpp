// The searcher (see search.h): grep's reading, context and printing rules over a Matcher.
//
// Buffer layout of one input: buf_[0, save) holds what the previous block left (the lines kept
// as possible leading context, then the partial last record), the new block is read behind it,
// and buf_[buflim] has room for one eol byte, the terminator a last record without one is
// given, and Matcher::SCAN_ROOM bytes more for the matcher's sentinels (a mapped file has its
// pages of zeros there). Positions are indices into buffer_; a position 0 counts as preceded by an eol. The file
// offset of buf_[0] is FileState::file_offset, so byte offsets and the place after the last
// selected record survive every move. Lines are numbered lazily: the eol bytes between the last
// numbered line and the next printed one are counted only when -n asks for a number.
//
// The order of output follows grep's: pending trailing context before the next selected record,
// then its leading context (never before the last line written, nor before the buffer), a group
// separator when the output is not adjacent to what was written before (in this input or an
// earlier one) and a context option was given, then the record. A line that cannot be printed
// (invalid UTF-8) is not written and does not count as written, so the next output is not
// adjacent to it.
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#include "qgrep/search.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <optional>

#include "qgrep/decompress.h"
#include "qgrep/delimited_input.h"
#include "qgrep/mapped_file.h"
#include "qgrep/text_encoding.h"

namespace qgrep {
namespace {

constexpr size_t NONE = static_cast<size_t>(-1);
constexpr char SEP_SELECTED = ':';
constexpr char SEP_CONTEXT = '-';

}  // namespace

struct Searcher::FileState {
    const std::string *name = nullptr;
    bool print_name = false;
    uintmax_t file_offset = 0;  // of buf_[0]
    uintmax_t lines_before = 0;  // eol bytes (newlines under --delimiter) before buf_[numbered_upto]
    uintmax_t cuts_before = 0;  // under --delimiter: the record ends put in before buf_[numbered_upto]
    size_t numbered_upto = 0;
    size_t lastout = NONE;  // end of the last line written, if it is in the buffer
    intmax_t pending = 0;  // trailing context lines still to write
    intmax_t outleft = 0;  // records still to select (-m)
    intmax_t nlines = 0;  // records selected
    uintmax_t after_last_match = 0;  // file offset after the last selected record
    size_t buflim = 0;
    intmax_t nlines_first_null = -1;  // records selected when the input turned binary
    bool encoding_error_output = false;
    bool done_on_match = false;
    bool out_quiet = false;
    bool stop_run = false;
    bool matcher_failed = false;
    std::vector<Span> spans;
    uintmax_t bytes_read = 0;
    intmax_t binary_offset = -1;  // of the first NUL byte, once the input turned binary
    bool json_begun = false;
    uintmax_t json_bytes = 0, json_matches = 0;
};

Searcher::Searcher(const SearchSettings &settings, const Matcher &matcher, const Colors &colors,
                   OutputWriter &out, FILE *err)
    : settings_(settings), matcher_(matcher), colors_(colors), out_(out), err_(err) {}

void Searcher::write_separator(char separator) {
    if (colors_.enabled) colors_.start(out_, colors_.separator);
    out_.put(separator);
    if (colors_.enabled) colors_.end(out_, colors_.separator);
}

void Searcher::write_name(const std::string &name) {
    if (colors_.enabled) colors_.start(out_, colors_.file_name);
    out_.write(name);
    if (colors_.enabled) colors_.end(out_, colors_.file_name);
}

void Searcher::print_offset(uintmax_t value, const std::string &color) {
    if (colors_.enabled) colors_.start(out_, color);
    char digits[48];
    int length = std::snprintf(digits, sizeof digits, "%*ju", offset_width_, value);
    out_.write(digits, static_cast<size_t>(length));
    if (colors_.enabled) colors_.end(out_, color);
}

void Searcher::count_upto(FileState &state, size_t position) {
    if (position <= state.numbered_upto) return;
    const char *start = buf_ + state.numbered_upto;
    const char *end = buf_ + position;
    bool delimited = !settings_.delimiter.empty();
    const char line_end = delimited ? '\n' : settings_.eol;
    for (const char *p = start; (p = static_cast<const char *>(std::memchr(p, line_end, static_cast<size_t>(end - p))));
         ++p)
        ++state.lines_before;
    if (delimited)
        for (const char *p = start; (p = static_cast<const char *>(std::memchr(p, '\0', static_cast<size_t>(end - p))));
             ++p)
            ++state.cuts_before;
    state.numbered_upto = position;
}

uintmax_t Searcher::line_number(FileState &state, size_t line_start) {
    count_upto(state, line_start);
    return state.lines_before + 1;
}

uintmax_t Searcher::text_offset(FileState &state, size_t line_start, size_t position) {
    if (settings_.delimiter.empty()) return state.file_offset + position;
    count_upto(state, line_start);
    return state.file_offset + position - state.cuts_before;
}

size_t Searcher::record_text_end(size_t begin, size_t limit) const {
    return !settings_.delimiter.empty() && limit > begin && buf_[limit - 1] == '\0' ? limit - 1 : limit;
}

void Searcher::json_line(FileState &state, size_t begin, size_t limit, bool context, const MatchedRecord *record) {
    std::string events;
    if (!state.json_begun) {
        state.json_begun = true;
        events = json_begin(*state.name);
    }
    const Span *spans = nullptr;
    size_t nspans = 0;
    if (!context && !settings_.invert) {
        if (record) {
            spans = record->spans;
            nspans = record->nspans;
        } else {
            spans_of_line(begin, limit, state.spans);
            spans = state.spans.data();
            nspans = state.spans.size();
        }
    }
    state.json_matches += nspans;
    events += json_record(context, *state.name, buf_ + begin, record_text_end(begin, limit) - begin,
                          line_number(state, begin), text_offset(state, begin, begin), spans, nspans);
    state.json_bytes += events.size();
    out_.write(events);
}

void Searcher::write_sorted() {
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const SortedRecord &a, const SortedRecord &b) { return a.errors < b.errors; });
    for (const SortedRecord &record : sorted_) out_.write(record.bytes);
    sorted_.clear();
}

bool Searcher::print_line_head(FileState &state, size_t line_start, size_t begin, size_t length,
                               char separator) {
    if (settings_.utf8 && settings_.binary_files != BinaryFiles::text &&
        has_encoding_errors(buf_ + begin, length)) {
        state.encoding_error_output = true;
        return false;
    }
    if (state.print_name) {
        write_name(*state.name);
        if (settings_.null_after_name) out_.put('\0');
        else write_separator(separator);
    }
    if (settings_.line_number) {
        print_offset(line_number(state, line_start), colors_.line_number);
        write_separator(separator);
    }
    if (settings_.byte_offset) {
        print_offset(text_offset(state, line_start, begin), colors_.byte_offset);
        write_separator(separator);
    }
    if (settings_.initial_tab && (state.print_name || settings_.line_number || settings_.byte_offset) && length != 0)
        out_.put('\t');
    return true;
}

void Searcher::spans_of_line(size_t begin, size_t limit, std::vector<Span> &spans) const {
    spans.clear();
    matcher_.scan(buf_ + begin, limit - begin, settings_.eol, true, [&](const MatchedRecord &record) {
        if (record.offset == 0) spans.assign(record.spans, record.spans + record.nspans);
        return false;
    });
}

size_t Searcher::print_line_middle(FileState &state, size_t begin, size_t limit, const std::string &line_color,
                                   const std::string &match_color, char, const std::vector<Span> &spans) {
    size_t cursor = begin;
    for (const Span &span : spans) {
        size_t match_begin = begin + span.start;
        size_t match_length = span.end - span.start;
        if (match_length == 0 || match_begin >= limit) continue;
        if (settings_.only_matching) {
            char separator = settings_.invert ? SEP_CONTEXT : SEP_SELECTED;
            if (!print_line_head(state, begin, match_begin, match_length, separator)) return NONE;
        } else {
            if (colors_.enabled) colors_.start(out_, line_color);
            out_.write(buf_ + cursor, match_begin - cursor);
        }
        if (colors_.enabled) colors_.start(out_, match_color);
        out_.write(buf_ + match_begin, match_length);
        if (colors_.enabled) colors_.end(out_, match_color);
        if (settings_.only_matching) out_.put(settings_.delimiter.empty() ? settings_.eol : '\n');
        cursor = match_begin + match_length;
    }
    return settings_.only_matching ? limit : cursor;
}

size_t Searcher::print_line_tail(size_t begin, size_t limit, const std::string &line_color) {
    size_t eol_size = limit > begin && buf_[limit - 1] == settings_.eol;
    if (limit - eol_size > begin && buf_[limit - 1 - eol_size] == '\r') ++eol_size;
    size_t tail = limit - eol_size - begin;
    if (tail > 0) {
        colors_.start(out_, line_color);
        out_.write(buf_ + begin, tail);
        colors_.end(out_, line_color);
        begin += tail;
    }
    return begin;
}

bool Searcher::prline(FileState &state, size_t begin, size_t limit, char separator, const MatchedRecord *record) {
    bool selected = separator == SEP_SELECTED;
    if (settings_.json) {
        json_line(state, begin, limit, !selected, record);
        state.lastout = limit;
        return true;
    }
    bool matching = selected != settings_.invert;
    static const std::string no_color;
    const std::string *line_color = &no_color, *match_color = &no_color;
    if (colors_.enabled) {
        line_color = selected != (settings_.invert && colors_.reverse) ? &colors_.selected_line : &colors_.context_line;
        match_color = selected ? &colors_.selected_match : &colors_.context_match;
    }
    if (!settings_.only_matching && !print_line_head(state, begin, begin, limit - begin - 1, separator)) return false;
    size_t cursor = begin;
    if ((settings_.only_matching && matching) ||
        (colors_.enabled && (!line_color->empty() || !match_color->empty()))) {
        if (matching && (settings_.only_matching || !match_color->empty())) {
            if (record) state.spans.assign(record->spans, record->spans + record->nspans);
            else spans_of_line(begin, limit, state.spans);
            cursor = print_line_middle(state, begin, limit, *line_color, *match_color, separator, state.spans);
            if (cursor == NONE) return false;
        }
        if (!settings_.only_matching && !line_color->empty()) cursor = print_line_tail(cursor, limit, *line_color);
    }
    if (!settings_.only_matching && !settings_.delimiter.empty()) {
        // A record of --delimiter is written as the text has it, without the end put in, and
        // ended by a newline if it does not end in one.
        size_t end = std::max(cursor, record_text_end(begin, limit));
        out_.write(buf_ + cursor, end - cursor);
        if (end == begin || buf_[end - 1] != '\n') out_.put('\n');
    } else if (!settings_.only_matching && limit > cursor) {
        out_.write(buf_ + cursor, limit - cursor);
    }
    if (settings_.line_buffered) out_.flush();
    state.lastout = limit;
    return true;
}

void Searcher::prpending(FileState &state, size_t limit) {
    if (state.lastout == NONE) state.lastout = 0;
    for (; state.pending > 0 && state.lastout < limit; --state.pending) {
        const char *line = buf_ + state.lastout;
        const char *eol = static_cast<const char *>(std::memchr(line, settings_.eol, limit - state.lastout));
        size_t end = eol ? static_cast<size_t>(eol - buf_) + 1 : limit;
        prline(state, state.lastout, end, SEP_CONTEXT, nullptr);
    }
}

void Searcher::prtext(FileState &state, size_t begin, size_t limit, const MatchedRecord *record) {
    if (!state.out_quiet && state.pending > 0) prpending(state, begin);
    size_t p = begin;
    if (!state.out_quiet) {
        size_t floor = state.lastout != NONE ? state.lastout : 0;
        for (intmax_t i = 0; i < settings_.before; ++i) {
            if (p <= floor) break;
            do --p;
            while (p > 0 && buf_[p - 1] != settings_.eol);
        }
        if ((settings_.before >= 0 || settings_.after >= 0) && used_ && p != state.lastout && !settings_.json &&
            settings_.group_separator_enabled) {
            if (colors_.enabled) colors_.start(out_, colors_.separator);
            out_.write(settings_.group_separator);
            if (colors_.enabled) colors_.end(out_, colors_.separator);
            out_.put('\n');
        }
        while (p < begin) {
            const char *eol = static_cast<const char *>(std::memchr(buf_ + p, settings_.eol, begin - p));
            size_t end = static_cast<size_t>(eol - buf_) + 1;
            prline(state, p, end, SEP_CONTEXT, nullptr);
            p = end;
        }
    }
    intmax_t n = 0;
    if (settings_.invert) {
        for (; p < limit && n < state.outleft; ++n) {
            const char *eol = static_cast<const char *>(std::memchr(buf_ + p, settings_.eol, limit - p));
            size_t end = static_cast<size_t>(eol - buf_) + 1;
            if (!state.out_quiet) prline(state, p, end, SEP_SELECTED, nullptr);
            p = end;
        }
    } else {
        if (!state.out_quiet && settings_.sort_by_errors) {
            SortedRecord kept{INT_MAX, std::string()};
            if (record)
                for (size_t k = 0; k < record->nspans; ++k) kept.errors = std::min(kept.errors, record->spans[k].errors);
            out_.begin_capture(&kept.bytes);
            prline(state, begin, limit, SEP_SELECTED, record);
            out_.end_capture();
            sorted_.push_back(std::move(kept));
        } else if (!state.out_quiet) {
            prline(state, begin, limit, SEP_SELECTED, record);
        }
        n = 1;
        p = limit;
    }
    state.after_last_match = state.file_offset + p;
    state.pending = state.out_quiet ? 0 : std::max<intmax_t>(0, settings_.after);
    used_ = true;
    state.outleft -= n;
}

size_t Searcher::grepbuf(FileState &state, size_t begin, size_t limit) {
    intmax_t outleft_before = state.outleft;
    size_t p = begin;
    bool stopped = false;
    bool want_spans = !settings_.invert && !state.out_quiet &&
                      (settings_.only_matching || settings_.json || settings_.sort_by_errors ||
                       (colors_.enabled && !colors_.selected_match.empty()));
    auto after_selection = [&]() {
        if (out_.failed()) {  // nothing more can be written: the run ends
            state.stop_run = true;
            stopped = true;
            return false;
        }
        // Only exactly none left stops: a negative -m (which grep takes) never runs out.
        if (state.outleft != 0 && !state.done_on_match) return true;
        if (settings_.exit_on_match) state.stop_run = true;
        stopped = true;
        return false;
    };
    bool ok = matcher_.scan(buf_ + begin, limit - begin, settings_.eol, want_spans,
                            [&](const MatchedRecord &record) {
                                // A mapped file that lost pages under the search: its zeros are
                                // no text to write.
                                if (mapped_ && mapped_->lost()) {
                                    stopped = true;
                                    return false;
                                }
                                size_t record_begin = begin + record.offset;
                                size_t record_end = record_begin + record.length + 1;
                                if (!settings_.invert) {
                                    prtext(state, record_begin, record_end, &record);
                                    if (!after_selection()) return false;
                                } else if (p < record_begin) {
                                    prtext(state, p, record_begin, nullptr);
                                    if (!after_selection()) return false;
                                }
                                p = record_end;
                                return true;
                            });
    if (!ok) {
        state.matcher_failed = true;
        stopped = true;
    }
    if (!stopped && settings_.invert && p < limit) {
        prtext(state, p, limit, nullptr);
        after_selection();
    }
    return static_cast<size_t>(outleft_before - state.outleft);
}

Searcher::Result Searcher::search(int fd, const std::string &name, bool print_name, bool standard_input) {
    Result result;
    FileState state;
    state.name = &name;
    state.print_name = print_name;
    // Under -T numbers are as wide as the largest a file of this size can need, so that the
    // tabs line up; the size of what is not a regular file is taken as the largest possible.
    // A compressed input's size says nothing of the text's.
    std::optional<InputReader> reader;
    if (settings_.decompress) reader.emplace(fd, name, true);
    bool compressed = reader && reader->compression() != Compression::none;
    offset_width_ = 0;
    if (settings_.initial_tab) {
        struct stat status;
        uintmax_t largest = INTMAX_MAX;
        if (!compressed && fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            largest = static_cast<uintmax_t>(status.st_size);
        if (settings_.line_number && largest < INTMAX_MAX) ++largest;
        do ++offset_width_;
        while ((largest /= 10) != 0);
    }
    state.outleft = settings_.max_count;
    state.done_on_match = settings_.done_on_match;
    state.out_quiet = settings_.count_matches || settings_.done_on_match;
    const bool out_quiet_at_start = state.out_quiet;
    bool zap_nuls = false;

    size_t save = 0, residue = 0;
    // The input's bytes (decompressed under --decompress), cut into records under --delimiter.
    auto source = [&](char *into, size_t size) -> long {
        if (reader) {
            long got = reader->read(into, size);
            if (got < 0) result.read_message = reader->error();
            else state.bytes_read += static_cast<uintmax_t>(got);
            return got;
        }
        for (;;) {
            ssize_t got = read(fd, into, size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) result.read_error = errno;
            else state.bytes_read += static_cast<uintmax_t>(got);
            return static_cast<long>(got);
        }
    };
    std::optional<DelimitedInput> cutter;
    if (!settings_.delimiter.empty()) cutter.emplace(settings_.delimiter, source);
    // A large regular file is searched where it is mapped: each block is the next READ_SIZE bytes
    // of the mapping (as a read of a regular file gives them), the block before stays in place.
    std::optional<MappedFile> mapped;
    struct ForgetMapping {
        const MappedFile *&pointer;
        ~ForgetMapping() { pointer = nullptr; }
    } forget{mapped_};
    if (!standard_input && !reader && !cutter) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) {
            mapped.emplace(fd, status.st_size);
            if (!mapped->ok()) mapped.reset();
        }
    }
    if (!mapped) {
        if (buffer_.size() < READ_SIZE + 1 + Matcher::SCAN_ROOM) buffer_.resize(READ_SIZE + 1 + Matcher::SCAN_ROOM);
        buf_ = buffer_.data();
    }
    mapped_ = mapped ? &*mapped : nullptr;
    auto fill = [&]() -> bool {
        if (mapped) {
            uintmax_t at = state.file_offset + save;
            if (at >= mapped->size()) mapped->grow();
            buf_ = mapped->text() + state.file_offset;
            mapped->release_before(state.file_offset);
            uintmax_t left = mapped->size() > at ? mapped->size() - at : 0;
            state.buflim = save + static_cast<size_t>(std::min<uintmax_t>(left, READ_SIZE));
            state.bytes_read += state.buflim - save;
            return true;
        }
        if (buffer_.size() < save + READ_SIZE + 1 + Matcher::SCAN_ROOM)
            buffer_.resize(save + READ_SIZE + 1 + Matcher::SCAN_ROOM);
        buf_ = buffer_.data();
        long got = cutter ? cutter->read(buf_ + save, READ_SIZE) : source(buf_ + save, READ_SIZE);
        if (got < 0) {
            state.buflim = save;
            return false;
        }
        state.buflim = save + static_cast<size_t>(got);
        return true;
    };

    bool finished = false;
    if (!fill()) {
        finished = true;
    }
    while (!finished) {
        bool null_found = state.nlines_first_null < 0 && settings_.eol != '\0' &&
                          settings_.binary_files != BinaryFiles::text && std::memchr(buf_, '\0', state.buflim);
        if (mapped && mapped->lost()) break;  // the NULs are the zeros of lost pages
        if (null_found) {
            if (settings_.binary_files == BinaryFiles::without_match) return result;
            state.binary_offset = static_cast<intmax_t>(
                state.file_offset + static_cast<size_t>(static_cast<const char *>(std::memchr(
                                        buf_, '\0', state.buflim)) - buf_));
            if (!settings_.count_matches) state.done_on_match = state.out_quiet = true;
            state.nlines_first_null = state.nlines;
            zap_nuls = true;
        }
        state.numbered_upto = 0;
        if (state.lastout != NONE) state.lastout = 0;
        size_t begin = save;
        if (begin == state.buflim) break;  // the end of the input
        if (zap_nuls) std::replace(buf_ + static_cast<long>(begin), buf_ + static_cast<long>(state.buflim), '\0', settings_.eol);
        const void *last_eol = memrchr(buf_ + begin, settings_.eol, state.buflim - begin);
        size_t limit = last_eol ? static_cast<size_t>(static_cast<const char *>(last_eol) - buf_) + 1
                                : begin - residue;
        begin -= residue;
        residue = state.buflim - limit;
        if (begin < limit) {
            if (state.outleft != 0) state.nlines += static_cast<intmax_t>(grepbuf(state, begin, limit));
            if (state.stop_run || state.matcher_failed) break;
            if (mapped && mapped->lost()) break;
            if (state.pending > 0) prpending(state, limit);
            if ((state.outleft == 0 && state.pending <= 0) ||
                (state.done_on_match && std::max<intmax_t>(0, state.nlines_first_null) < state.nlines)) {
                finished = true;
                break;
            }
        }
        // Keep the last lines as possible leading context of the next block, and the residue.
        size_t keep = limit;
        for (intmax_t i = 0; i < settings_.before && keep > 0 && keep != state.lastout; ++i) {
            do --keep;
            while (keep > 0 && buf_[keep - 1] != settings_.eol);
        }
        if (keep != state.lastout) state.lastout = NONE;
        save = residue + limit - keep;
        if (settings_.line_number || settings_.json || !settings_.delimiter.empty()) count_upto(state, keep);
        state.file_offset += keep;
        if (mapped) {
            buf_ += keep;
        } else {
            std::memmove(buf_, buf_ + keep, save);
        }
        if (!fill()) {
            finished = true;
            break;
        }
    }
    if (mapped && mapped->lost()) {
        result.read_message = name + ": file shrank while it was searched";
        finished = true;
    }
    if (!finished && !state.stop_run && !state.matcher_failed && residue > 0) {
        buf_[state.buflim++] = settings_.eol;
        size_t begin = save - residue;
        if (state.outleft != 0) state.nlines += static_cast<intmax_t>(grepbuf(state, begin, state.buflim));
        if (!state.stop_run && !state.matcher_failed && state.pending > 0) prpending(state, state.buflim);
    }
    if (state.json_begun)
        out_.write(json_end(name, state.binary_offset, state.bytes_read, state.json_bytes,
                            static_cast<uintmax_t>(state.nlines), state.json_matches));
    result.selected = state.nlines;
    result.stopped_run = state.stop_run;
    result.matcher_failed = state.matcher_failed;
    if (state.stop_run) return result;
    if (!out_quiet_at_start && settings_.binary_files == BinaryFiles::binary &&
        (state.encoding_error_output ||
                                (state.nlines_first_null >= 0 && state.nlines_first_null < state.nlines))) {
        out_.flush();
        std::fprintf(err_, "qgrep: %s: binary file matches\n", name.c_str());
    }
    if (standard_input && !compressed && settings_.delimiter.empty() && state.outleft == 0 && settings_.max_count > 0)
        (void)lseek(fd, static_cast<off_t>(state.after_last_match), SEEK_SET);
    return result;
}

}  // namespace qgrep
