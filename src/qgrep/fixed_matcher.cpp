// The stand-in matcher for fixed strings (see fixed_matcher.h).
//
// A scan looks for the next place where any pattern occurs (memmem per pattern, each pattern's
// next occurrence remembered, so a block costs one pass per pattern), takes the record around it,
// and judges that record alone: the leftmost place where a pattern occurs with its boundaries
// right, the longest pattern there, then on after it. Records with no occurrence are never looked
// at. Under -i the block is folded (ASCII) into a copy first, which keeps every offset. A set with
// an empty pattern, which occurs everywhere, judges record after record.
//
// Tested by tests/qgrep/grep_differential.py (against GNU grep -F, -w, -x, -i, -o, several
// patterns, empty patterns, UTF-8 and invalid bytes) and tests/qgrep/qgrep_cases.py.
#include "qgrep/fixed_matcher.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qgrep/text_encoding.h"

namespace qgrep {
namespace {

constexpr size_t NOT_FOUND = std::numeric_limits<size_t>::max();

unsigned char fold_ascii(unsigned char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

size_t find(const char *text, size_t length, size_t from, const std::string &needle) {
    if (from > length) return NOT_FOUND;
    const void *hit = memmem(text + from, length - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - text) : NOT_FOUND;
}

}  // namespace

FixedMatcher::FixedMatcher(FixedMatcherSettings settings) : settings_(std::move(settings)) {
    for (std::string &pattern : settings_.patterns) {
        if (pattern.empty()) has_empty_pattern_ = true;
        if (settings_.ignore_case)
            for (char &c : pattern) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
    }
    // Longest first, so that the first pattern found at a place is the longest one there.
    std::stable_sort(settings_.patterns.begin(), settings_.patterns.end(),
                     [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    settings_.patterns.erase(std::unique(settings_.patterns.begin(), settings_.patterns.end()),
                             settings_.patterns.end());
}

long FixedMatcher::longest_at(const unsigned char *record, size_t length, size_t at, size_t search_start) const {
    if (settings_.utf8 && utf8_char_start(record, length, at) != at) return -1;
    bool word_before = settings_.whole_words && at != search_start &&
                       word_char_before(record, length, at, settings_.utf8);
    for (const std::string &pattern : settings_.patterns) {
        size_t end = at + pattern.size();
        if (end > length || std::memcmp(record + at, pattern.data(), pattern.size()) != 0) continue;
        if (settings_.utf8 && end < length && utf8_char_start(record, length, end) != end) continue;
        if (settings_.whole_words &&
            (word_before || word_char_at(record, length, end, settings_.utf8)))
            continue;
        return static_cast<long>(pattern.size());
    }
    return -1;
}

bool FixedMatcher::match_record(const char *record, size_t length, std::vector<Span> *spans) const {
    const auto *bytes = reinterpret_cast<const unsigned char *>(record);
    if (settings_.whole_records) {
        for (const std::string &pattern : settings_.patterns) {
            if (pattern.size() != length || std::memcmp(record, pattern.data(), length) != 0) continue;
            if (spans && length > 0) spans->push_back({0, length, 0});
            return true;
        }
        return false;
    }
    bool matched = false;
    size_t at = 0;
    // Where the search for the next span starts: grep looks for each span of -o from the end of
    // the one before, and a match right there is not held back by the word character before it.
    size_t search_start = 0;
    while (at <= length) {
        size_t next = NOT_FOUND;
        if (has_empty_pattern_) {
            next = at;
        } else {
            for (const std::string &pattern : settings_.patterns)
                next = std::min(next, find(record, length, at, pattern));
            if (next == NOT_FOUND) break;
        }
        long best = longest_at(bytes, length, next, search_start);
        if (best >= 0) {
            matched = true;
            if (!spans) return true;
            if (best > 0) {
                spans->push_back({next, next + static_cast<size_t>(best), 0});
                at = search_start = next + static_cast<size_t>(best);
                continue;
            }
        }
        // No match here, or an empty one: on by one character.
        size_t step = 1;
        if (settings_.utf8 && next < length) step = std::max<size_t>(1, utf8_char_length(bytes, next, length));
        at = next + step;
        if (best == 0) search_start = at;
    }
    return matched;
}

bool FixedMatcher::scan(const char *text, size_t length, char eol, bool want_spans,
                        const std::function<bool(const MatchedRecord &)> &fn) const {
    std::string folded;
    const char *haystack = text;
    if (settings_.ignore_case) {
        folded.assign(text, length);
        for (char &c : folded) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
        haystack = folded.data();
    }
    if (settings_.patterns.empty()) return true;
    std::vector<size_t> next_hit(settings_.patterns.size(), 0);
    std::vector<Span> spans;
    size_t record_start = 0;
    while (record_start < length) {
        size_t candidate = record_start;
        if (!has_empty_pattern_) {
            candidate = NOT_FOUND;
            for (size_t i = 0; i < settings_.patterns.size(); ++i) {
                if (next_hit[i] != NOT_FOUND && next_hit[i] < record_start)
                    next_hit[i] = find(haystack, length, record_start, settings_.patterns[i]);
                candidate = std::min(candidate, next_hit[i]);
            }
            if (candidate == NOT_FOUND) break;
            const void *eol_before = candidate > record_start
                                         ? memrchr(haystack + record_start, eol, candidate - record_start)
                                         : nullptr;
            if (eol_before)
                record_start = static_cast<size_t>(static_cast<const char *>(eol_before) - haystack) + 1;
        }
        const void *eol_after = std::memchr(haystack + candidate, eol, length - candidate);
        size_t record_end =
            eol_after ? static_cast<size_t>(static_cast<const char *>(eol_after) - haystack) : length;
        spans.clear();
        if (match_record(haystack + record_start, record_end - record_start, want_spans ? &spans : nullptr)) {
            MatchedRecord record{record_start, record_end - record_start, spans.data(), spans.size()};
            if (!fn(record)) return true;
        }
        record_start = record_end + 1;
    }
    return true;
}

}  // namespace qgrep
