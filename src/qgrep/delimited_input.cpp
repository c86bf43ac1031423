// The cutting of --delimiter (see delimited_input.h).
//
// raw_[begin_, end_) holds the source's bytes from offset at_ that are not yet given out. Every
// occurrence that begins before scanned_ is known and its cut (its start, or for a delimiter that
// ends records its end) is in cuts_ unless given out already; a byte may be given out once it
// lies before scanned_ and before the first cut not given out, since a cut found later lies at
// or after scanned_. scanned_ moves only over places where a whole delimiter fits into what was
// read, or, at the end of the source, over everything.
//
// Tested by tests/qgrep/approximate_random.py and tests/qgrep/qgrep_cases.py.
#include "qgrep/delimited_input.h"

#include <algorithm>
#include <cstring>

namespace qgrep {
namespace {

constexpr size_t RAW_BLOCK = 65536;

}  // namespace

DelimitedInput::DelimitedInput(std::string delimiter, Source source)
    : delimiter_(std::move(delimiter)), ends_records_(ends_records(delimiter_)), source_(std::move(source)),
      raw_(RAW_BLOCK + delimiter_.size()) {}

bool DelimitedInput::refill() {
    if (begin_ > 0) {
        std::memmove(raw_.data(), raw_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (raw_.size() - end_ < RAW_BLOCK) raw_.resize(end_ + RAW_BLOCK);
    long got = source_(raw_.data() + end_, raw_.size() - end_);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    if (got == 0) ended_ = true;
    end_ += static_cast<size_t>(got);
    return true;
}

long DelimitedInput::read(char *out, size_t size) {
    size_t produced = 0;
    const size_t length = delimiter_.size();
    while (produced < size) {
        if (!cuts_.empty() && cuts_.front() == at_) {
            cuts_.pop_front();
            out[produced++] = '\0';
            continue;
        }
        // Find the occurrences that may begin in what was read.
        uintmax_t text_end = at_ + (end_ - begin_);
        uintmax_t checkable = ended_ ? text_end : (text_end >= length ? text_end - length + 1 : 0);
        while (scanned_ < checkable) {
            const char *from = raw_.data() + begin_ + (scanned_ - at_);
            const char *limit = raw_.data() + begin_ + (checkable - at_);
            const char *hit = static_cast<const char *>(std::memchr(from, delimiter_[0], static_cast<size_t>(limit - from)));
            if (!hit) {
                scanned_ = checkable;
                break;
            }
            uintmax_t start = scanned_ + static_cast<uintmax_t>(hit - from);
            scanned_ = start + 1;
            if (static_cast<size_t>(raw_.data() + end_ - hit) < length || std::memcmp(hit, delimiter_.data(), length) != 0)
                continue;
            uintmax_t cut = ends_records_ ? start + length : start;
            if (cut > 0 && (cuts_.empty() || cuts_.back() != cut)) cuts_.push_back(cut);
        }
        uintmax_t safe = std::min<uintmax_t>(scanned_, text_end);
        if (!cuts_.empty()) safe = std::min(safe, cuts_.front());
        if (safe > at_) {
            size_t count = static_cast<size_t>(std::min<uintmax_t>(safe - at_, size - produced));
            std::memcpy(out + produced, raw_.data() + begin_, count);
            produced += count;
            begin_ += count;
            at_ += count;
            continue;
        }
        if (ended_ && begin_ == end_) break;
        if (produced > 0) break;  // give what there is before waiting for the source
        if (failed_ || !refill()) return -1;
    }
    return static_cast<long>(produced);
}

}  // namespace qgrep
