// The buffered writer and the colours of qgrep's output (see output.h).
//
// GREP_COLORS is read as grep reads it: "name=value" or "name" items joined by ':', the values
// made of digits and ';'; an unknown name is skipped, and the first malformed item ends the
// reading (what came before it stays). GREP_COLOR, when it is all digits and ';', sets both match
// colours before GREP_COLORS is read, and costs a warning that it is deprecated.
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#include "qgrep/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/json_output.h"
#include "qgrep/matcher.h"
#include "qgrep/text_encoding.h"

namespace qgrep {

// The buffer's size is fixed here and serves as the block size of every drain. It must be above
// zero, because write() can only move on by copying into free room.
OutputWriter::OutputWriter(int fd, size_t block_size) : fd_(fd), buffer_(block_size) {}

// Empties the buffer into the capture string if one is set, else into the descriptor. Afterwards
// used_ is 0 even when writing failed: the unwritten bytes are dropped, and error_ keeps the errno
// that tells flush() about it.
void OutputWriter::drain() {
    if (capture_) {
        capture_->append(buffer_.data(), used_);
        used_ = 0;
        return;
    }
    // write(2) may take fewer bytes than asked, so done tracks what has gone out and the loop
    // resumes from there.
    size_t done = 0;
    while (done < used_ && error_ == 0) {
        ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
        if (wrote < 0) {
            // A signal interrupted the call before any byte was written; the same range is tried
            // again and no error is recorded.
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    used_ = 0;
}

// Drains only when more bytes arrive for a full buffer, so an exact fill stays buffered until the
// next write or flush. With a block of 8 and 6 bytes used, writing 5 copies 2, drains 8, then
// copies 3. After an error the rest of the input is discarded.
void OutputWriter::write(const char *bytes, size_t length) {
    while (length > 0 && error_ == 0) {
        if (used_ == buffer_.size()) drain();
        size_t room = buffer_.size() - used_;
        size_t part = length < room ? length : room;
        std::memcpy(buffer_.data() + used_, bytes, part);
        used_ += part;
        bytes += part;
        length -= part;
    }
}

// The result covers earlier drains too, since error_ is not cleared here: one failed write makes
// each later flush return false.
bool OutputWriter::flush() {
    if (used_ > 0) drain();
    return error_ == 0;
}

void OutputWriter::begin_capture(std::string *into) {
    // Bytes already buffered belong to the old destination and must leave before the switch. The
    // string is borrowed and has to live until end_capture().
    if (used_ > 0) drain();
    capture_ = into;
}

void OutputWriter::end_capture() {
    // The tail of the captured text may still be in the buffer; without this drain it would go to
    // the descriptor instead of the string.
    if (used_ > 0) drain();
    capture_ = nullptr;
}

namespace {

// A piece of text in the form of quarn2's JSON events (output/json_output.h).
void append_data(std::string &out, const char *text, size_t n) {
    json_append_data(out, reinterpret_cast<const unsigned char *>(text), n);
}

// Adds no comma or brace, so the caller places it as the first member of an open object.
void append_path(std::string &out, const std::string &path) {
    out += "\"path\":";
    append_data(out, path.data(), path.size());
}

}  // namespace

std::string json_begin(const std::string &path) {
    std::string line = "{\"type\":\"begin\",\"data\":{";
    append_path(line, path);
    line += "}}\n";
    return line;
}

// Span positions count from the start of text, while offset is passed through as the line's own
// position. For "foo bar\n" and a span 4 to 7, the submatch is "bar" with start 4 and end 7. Each
// span needs start <= end <= length, as the piece's size is an unsigned difference.
std::string json_record(bool context, const std::string &path, const char *text, size_t length,
                        uintmax_t line_number, uintmax_t offset, const Span *spans, size_t nspans) {
    std::string line = context ? "{\"type\":\"context\",\"data\":{" : "{\"type\":\"match\",\"data\":{";
    append_path(line, path);
    line += ",\"lines\":";
    append_data(line, text, length);
    line += ",\"line_number\":" + std::to_string(line_number);
    line += ",\"absolute_offset\":" + std::to_string(offset);
    line += ",\"submatches\":[";
    for (size_t k = 0; k < nspans; ++k) {
        const Span &s = spans[k];
        if (k > 0) line += ',';
        line += "{\"match\":";
        append_data(line, text + s.start, s.end - s.start);
        line += ",\"start\":" + std::to_string(s.start) + ",\"end\":" + std::to_string(s.end);
        line += ",\"errors\":" + std::to_string(s.errors) + '}';
    }
    line += "]}}\n";
    return line;
}

std::string json_end(const std::string &path, intmax_t binary_offset, uintmax_t bytes_searched,
                     uintmax_t bytes_printed, uintmax_t matched_lines, uintmax_t matches) {
    std::string line = "{\"type\":\"end\",\"data\":{";
    append_path(line, path);
    // A negative offset stands for none and becomes JSON null; 0 is a real position.
    line += ",\"binary_offset\":" + (binary_offset < 0 ? std::string("null") : std::to_string(binary_offset));
    line += ",\"stats\":{\"searches\":1,\"searches_with_match\":1";
    line += ",\"bytes_searched\":" + std::to_string(bytes_searched);
    line += ",\"bytes_printed\":" + std::to_string(bytes_printed);
    line += ",\"matched_lines\":" + std::to_string(matched_lines);
    line += ",\"matches\":" + std::to_string(matches) + "}}}\n";
    return line;
}

std::string json_summary(uintmax_t inputs_with_match, uintmax_t matched_lines) {
    return "{\"data\":{\"stats\":{\"searches_with_match\":" + std::to_string(inputs_with_match) +
           ",\"matched_lines\":" + std::to_string(matched_lines) + "}},\"type\":\"summary\"}\n";
}

namespace {

// An empty text passes, so the caller tests for that itself. "01;31" passes and "1;31m" does not.
bool is_sgr_text(const char *text) {
    for (; *text; ++text)
        if (*text != ';' && (*text < '0' || *text > '9')) return false;
    return true;
}

}  // namespace

void Colors::read_environment(const char *grep_color, const char *grep_colors, FILE *err) {
    bool from_grep_color = grep_color && *grep_color && is_sgr_text(grep_color);
    // Set before GREP_COLORS is read, so that its mt, ms or mc can override either colour. With
    // GREP_COLOR=7 and GREP_COLORS="ms=1", selected matches get 1, context matches keep 7, and the
    // warning is written.
    if (from_grep_color) selected_match = context_match = grep_color;
    bool selected_set = false, context_set = false;
    read_capabilities(grep_colors, selected_set, context_set);
    // The warning is due only when GREP_COLOR still decides a colour.
    if (from_grep_color && !(selected_set && context_set))
        std::fprintf(err, "qgrep: warning: GREP_COLOR='%s' is deprecated; use GREP_COLORS='mt=%s'\n",
                     grep_color, grep_color);
}

// Stores straight into the members as it goes, which is why items before a malformed one remain.
// In "ms=01;32:fn=3x:ln=33", ms is set, the 'x' ends the reading before fn is assigned, and ln is
// never reached.
void Colors::read_capabilities(const char *grep_colors, bool &selected_set, bool &context_set) {
    if (!grep_colors || !*grep_colors) return;
    struct Capability {
        const char *name;
        std::string *value;  // null for the two booleans
        bool *flag;
    };
    // A placeholder target for mt: its address marks the entry in the loop below, which then
    // copies the value to both match colours.
    std::string both_matches;
    const Capability capabilities[] = {
        {"mt", &both_matches, nullptr},     {"ms", &selected_match, nullptr},
        {"mc", &context_match, nullptr},    {"sl", &selected_line, nullptr},
        {"cx", &context_line, nullptr},     {"rv", nullptr, &reverse},
        {"fn", &file_name, nullptr},        {"ln", &line_number, nullptr},
        {"bn", &byte_offset, nullptr},      {"se", &separator, nullptr},
        {"ne", nullptr, &no_erase},
    };
    const char *p = grep_colors;
    for (;;) {
        const char *name_start = p;
        while (*p && *p != '=' && *p != ':') ++p;
        std::string name(name_start, p);
        // Stays null for a bare "name", which tells it apart from "name=" with an empty value.
        const char *value_start = nullptr;
        std::string value;
        if (*p == '=') {
            value_start = ++p;
            while (*p && (*p == ';' || (*p >= '0' && *p <= '9'))) ++p;
            if (*p && *p != ':') return;  // malformed: stop here
            value.assign(value_start, p);
        }
        // An unknown name matches no entry and falls through, but its value has already been
        // checked: "xx=1" is skipped, while "xx=a" has ended the reading. Empty items, as in "::",
        // are skipped the same way.
        for (const Capability &capability : capabilities) {
            if (name != capability.name) continue;
            if (capability.flag) {
                if (value_start) return;  // a boolean takes no value
                *capability.flag = true;
            } else {
                // A colour needs its '='. "ms" alone ends the reading, while "ms=" stores an empty
                // value, which turns that colour off in start() and end().
                if (!value_start) return;
                *capability.value = value;
                if (capability.value == &both_matches) {
                    selected_match = context_match = value;
                    selected_set = context_set = true;
                }
                if (capability.value == &selected_match) selected_set = true;
                if (capability.value == &context_match) context_set = true;
            }
            break;
        }
        if (*p == '\0') return;
        ++p;  // past ':'
    }
}

// Writes ESC [ sgr m, followed by an erase to the end of the line unless no_erase is set. The
// lengths are spelled out: "m\33[K" is 4 bytes, as \33 is a single one.
void Colors::start(OutputWriter &out, const std::string &sgr) const {
    if (sgr.empty()) return;
    out.write("\33[", 2);
    out.write(sgr);
    out.write(no_erase ? "m" : "m\33[K", no_erase ? 1 : 4);
}

// Only the emptiness of sgr matters here. Pass the same value as to start(), so that a reset is
// written exactly when a colour was opened.
void Colors::end(OutputWriter &out, const std::string &sgr) const {
    if (sgr.empty()) return;
    out.write(no_erase ? "\33[m" : "\33[m\33[K", no_erase ? 3 : 6);
}

}  // namespace qgrep
