// The JSON Lines events of --json; see json_output.h.
//
// An input's counts (records, spans, bytes written) are kept while its records come in and
// written with its end event; the state (the search's q.run.output.json) is that of the current
// input only, reset for every search, so a worker process that searches some of the inputs writes
// exactly the events of those inputs.
#include "output/json_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "output/output.h"

namespace {

// Walks the bytes one sequence at a time: the lead byte gives the length and the first bits of
// `v`, each following byte adds six more, and the finished value is then range-checked. Empty
// input is valid.
bool valid_utf8(const unsigned char *p, size_t n) {
    for (size_t k = 0; k < n;) {
        const unsigned c = p[k];
        if (c < 0x80) {
            k++;
            continue;
        }
        int more;
        unsigned v;
        // C0 and C1 are left out because they could only encode values below 0x80, which have a
        // one-byte form.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            v = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            v = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            v = c & 0x07;
        } else {
            return false;
        }
        // `n - k` counts the lead byte too, so it must exceed `more`. E2 82 at the end of the
        // input gives 2 against 2 and is rejected before p[k + 2] is read.
        if (n - k <= static_cast<size_t>(more)) return false;
        for (int j = 1; j <= more; j++) {
            if ((p[k + j] & 0xC0) != 0x80) return false;
            v = (v << 6) | (p[k + j] & 0x3Fu);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range: E0 80 80 decodes
        // to 0, ED A0 80 to 0xD800. Two-byte forms need no check, as C2 already starts at 0x80.
        if ((more == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (more == 3 && (v < 0x10000 || v > 0x10FFFF)))
            return false;
        k += static_cast<size_t>(more) + 1;
    }
    return true;
}

// Packs three bytes into 24 bits and writes four digits, with '=' for those a short last group
// lacks. The single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
void append_base64(std::string &out, const unsigned char *p, size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t k = 0; k < n; k += 3) {
        const unsigned v = (p[k] << 16) | (k + 1 < n ? p[k + 1] << 8 : 0) | (k + 2 < n ? p[k + 2] : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += k + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += k + 2 < n ? digits[v & 63] : '=';
    }
}


void append_path(Search &q, std::string &out) {
    const char *const name = q.run.CurrentFileName;
    out += "\"path\":";
    json_append_data(out, reinterpret_cast<const unsigned char *>(name), std::strlen(name));
}

// Counts the line before writing it, for the `bytes_printed` of the end event.
int write_line(Search &q, const std::string &line) {
    q.run.output.json.bytes_written += static_cast<long long>(line.size());
    return EMIT_BYTES(q, line.data(), static_cast<long>(line.size()));
}

}  // namespace

// The form is chosen for the whole piece: one invalid byte puts all of it in base64.
void json_append_data(std::string &out, const unsigned char *p, size_t n) {
    if (!valid_utf8(p, n)) {
        out += "{\"bytes\":\"";
        append_base64(out, p, n);
        out += "\"}";
        return;
    }
    out += "{\"text\":\"";
    for (size_t k = 0; k < n; k++) {
        const unsigned char c = p[k];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"}";
}


// The begin event waits for a first record, so an input without any writes no events. Returns -1
// as soon as a write fails.
int json_record(Search &q, const Record &r) {
    OutputState::JsonCounts &counts = q.run.output.json;
    std::string line;
    if (!counts.begun) {
        counts.begun = true;
        line = "{\"type\":\"begin\",\"data\":{";
        append_path(q, line);
        line += "}}\n";
        if (write_line(q, line) < 0) return -1;
    }
    counts.records++;
    // A copy, so that a newline can be added without touching the engine's buffer. The span
    // offsets below still index `r.text`.
    std::string record(reinterpret_cast<const char *>(r.text), static_cast<size_t>(r.length));
    if (r.add_newline) record += '\n';
    line = "{\"type\":\"match\",\"data\":{";
    append_path(q, line);
    line += ",\"lines\":";
    json_append_data(line, reinterpret_cast<const unsigned char *>(record.data()), record.size());
    line += ",\"line_number\":";
    line += r.number > 0 && (r.form == PrefixForm::Line || r.form == PrefixForm::Regex) ? std::to_string(r.number) : "null";
    line += ",\"absolute_offset\":" + std::to_string(r.input_offset);
    line += ",\"submatches\":[";
    if (r.spans) {
        bool first = true;
        for (const MatchSpan &s : *r.spans) {
            counts.spans++;
            if (!first) line += ',';
            first = false;
            line += "{\"match\":";
            // `s.end` is exclusive. Each span is validated by itself: one that covers only the C3
            // of C3 A9 is written as base64 "ww==" even when the record is text.
            json_append_data(line, r.text + s.start, static_cast<size_t>(s.end - s.start));
            line += ",\"start\":" + std::to_string(s.start) + ",\"end\":" + std::to_string(s.end);
            line += ",\"errors\":" + std::to_string(s.errors);
            if (q.set.PAT_FILE || q.set.PAT_BUFFER) line += ",\"pattern\":" + std::to_string(s.term);
            line += '}';
        }
    }
    line += "]}}\n";
    return write_line(q, line);
}

// Must run while CurrentFileName still names the input, since the path is read from it here.
int json_input_end(Search &q) {
    OutputState::JsonCounts &counts = q.run.output.json;
    if (!counts.begun) return 0;
    std::string line = "{\"type\":\"end\",\"data\":{";
    append_path(q, line);
    line += ",\"binary_offset\":null,\"stats\":{\"searches\":1,\"searches_with_match\":1";
    line += ",\"bytes_searched\":" + std::to_string(*q.run.CurrentByteOffset);
    // The begin and match lines only; this end event is not included.
    line += ",\"bytes_printed\":" + std::to_string(counts.bytes_written);
    line += ",\"matched_lines\":" + std::to_string(counts.records);
    line += ",\"matches\":" + std::to_string(counts.spans) + "}}}\n";
    // Cleared once the line is built, so the next input writes its own begin event and counts from
    // zero.
    counts = OutputState::JsonCounts();
    return EMIT_BYTES(q, line.data(), static_cast<long>(line.size()));
}

// The totals come from the caller because the counts kept here are cleared after each input.
int json_summary(Search &q, long long inputs_with_records, long long records) {
    const std::string line = "{\"data\":{\"stats\":{\"searches_with_match\":" + std::to_string(inputs_with_records) +
                             ",\"matched_lines\":" + std::to_string(records) + "}},\"type\":\"summary\"}\n";
    return EMIT_BYTES(q, line.data(), static_cast<long>(line.size()));
}

void json_reset(Search &q) { q.run.output.json = OutputState::JsonCounts(); }
