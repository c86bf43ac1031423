// The span finder on hand-made records: the rule that picks the spans (grep -o's for exact
// patterns, the best of a cluster with errors, whole words and lines with their insertions), every
// kind of pattern the engines take, the edits of a span, the bytes around a record, records longer
// than 64 KiB, and one finder used by several threads. The random comparison with the engines and
// an independent oracle is tests/cli/spans_random.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quarn.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/match_spans.h"
#include "library_words.h"

namespace {

// Compiles the pattern with the options as a library caller does (one search of a short text
// compiles it) and returns the finder built from that state.
SpanFinder compile(const std::vector<std::string> &words) {
    EXPECT_TRUE(compile_default_search(words));
    return SpanFinder();
}

// "start,end,errors" of each span, blank-separated (",term" added when it is not 0).
std::string spans_of(const SpanFinder &f, const std::string &record, const std::string &before = "\n",
                     const std::string &after = "\n") {
    std::vector<MatchSpan> spans;
    f.find(reinterpret_cast<const unsigned char *>(record.data()), record.size(), before, after, spans);
    std::string out;
    for (const MatchSpan &s : spans) {
        if (!out.empty()) out += ' ';
        out += std::to_string(s.start) + "," + std::to_string(s.end) + "," + std::to_string(s.errors);
        if (s.term != 0) out += "," + std::to_string(s.term);
    }
    return out;
}

// The edits of the spans: a letter a byte (e exact, s substituted, i inserted), a 'd' before the
// byte where a pattern character was deleted, the spans joined by '|'.
std::string edits_of(const SpanFinder &f, const std::string &record, const std::string &before = "\n",
                     const std::string &after = "\n") {
    std::vector<MatchSpan> spans;
    std::vector<SpanEdits> edits;
    f.find(reinterpret_cast<const unsigned char *>(record.data()), record.size(), before, after, spans, &edits);
    std::string out;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i) out += '|';
        size_t d = 0;
        for (long at = spans[i].start; at <= spans[i].end; ++at) {
            while (d < edits[i].deletions.size() && edits[i].deletions[d] == at) {
                out += 'd';
                ++d;
            }
            if (at == spans[i].end) break;
            const SpanByte b = edits[i].bytes[static_cast<size_t>(at - spans[i].start)];
            out += b == SpanByte::exact ? 'e' : b == SpanByte::substituted ? 's' : 'i';
        }
    }
    return out;
}

struct Case {
    std::vector<std::string> words;
    std::string record;
    std::string spans;
};

// A record with the delimiters around it: "" for before or after is the input's edge.
struct AroundCase {
    std::vector<std::string> words;
    std::string before, record, after;
    std::string spans;
};

TEST(MatchSpans, PicksTheSpansByTheRule) {
    const Case cases[] = {
        // Exact: leftmost, then longest, never overlapping (grep -o).
        {{"-e", "ab"}, "abab xab", "0,2,0 2,4,0 6,8,0"},
        {{"-e", "aa"}, "aaaaa", "0,2,0 2,4,0"},
        {{"-i", "-e", "Colour"}, "COLOUR colour", "0,6,0 7,13,0"},
        // With errors the best of a cluster, not the first end.
        {{"-1", "-e", "colour"}, "a colour", "2,8,0"},
        {{"-1", "-e", "colour"}, "the color red, colour, xcolour", "4,9,1 15,21,0 24,30,0"},
        {{"-2", "-e", "colo[u]r"}, "colr and coluor", "0,4,2 9,15,2"},
        // A whole word or line holds its insertions; a part of a word is no word.
        {{"-w", "-1", "-e", "colour"}, "a xcolour b", "2,9,1"},
        {{"-w", "-e", "colour"}, "xcolour colour colours", "8,14,0"},
        {{"-x", "-1", "-e", "abc"}, "xabc", "0,4,1"},
        {{"-x", "-e", "abc"}, "abc", "0,3,0"},
        {{"-e", "^ab"}, "ab ab", "0,2,0"},
        {{"-e", "ab$"}, "ab ab", "3,5,0"},
        // Wildcards and -p: the bytes in between are free, a span does not end with them.
        {{"-e", "a#c"}, "abbbc xac", "0,9,0"},
        {{"-n", "-e", "ab#"}, "abzzz", "0,2,0"},
        {{"-p", "-e", "abc"}, "axbyc", "0,5,0"},
        // An exact part admits no error; insertions around it are allowed.
        {{"-1", "-e", "<ab>c"}, "abd xbc", "0,3,1"},
        // Costs: the total is the span's errors.
        {{"-2", "-S2", "-e", "abcd"}, "abxd", "0,4,2"},
        // Regular expressions, exact and with errors, and a `^` that binds to one alternative.
        {{"-e", "a*b|c"}, "xaab cc", "1,4,0 5,6,0 6,7,0"},
        {{"-1", "-e", "col(ou)*r|zz"}, "colouour colr", "0,8,0 9,13,0"},
        {{"-e", "(^a|b)c"}, "ac bc ac", "0,2,0 3,5,0"},
        // AND/OR terms: every term's spans, the earlier of two that overlap.
        {{"-e", "apple;pie"}, "pie and apple pie", "0,3,0,1 8,13,0 14,17,0,1"},
        {{"-n", "-e", "abc,bcd"}, "abcd bcd", "0,3,0 5,8,0,1"},
        {{"-n", "-1", "-e", "abc;xyz"}, "abd xyz", "0,3,1 4,7,0,1"},
        // Coded patterns and regular expressions longer than one word of positions.
        {{"-n", "-e", "the lighthouse keeper counted the waves"},
         "x the lighthouse keeper counted the waves y",
         "2,41,0"},
        {{"-n", "-2", "-e", "the lighthouse keeper counted the waves"}, "the lighthouse keeper countd the wave", "0,37,2"},
        {{"-e", "(abcdefghij|klmnopqrst)(uvwxyzabcd|efghijklmn)*z"}, "xx abcdefghijuvwxyzabcdz", "3,24,0"},
        {{"-1", "-e", "(abcdefghij|klmnopqrst)(uvwxyzabcd|efghijklmn)*z"}, "klmnopqrstefghijklnz", "0,20,1"},
        // A plain pattern as long as the plain engines take, framed by -w's boundaries.
        {{"-w", "-e", std::string(254, 'a')}, "x " + std::string(254, 'a') + " y", "2,256,0"},
        // No spans: -v, and a match of no bytes.
        {{"-v", "-e", "ab"}, "ab", ""},
        {{"-e", "^$"}, "", ""},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const auto &w : c.words) what += w + " ";
        const SpanFinder f = compile(c.words);
        EXPECT_EQ(spans_of(f, c.record), c.spans) << what << "on '" << c.record << "'";
    }
}

TEST(MatchSpans, TellsTheEditsOfEachSpan) {
    const Case cases[] = {
        {{"-1", "-e", "colour"}, "color", "eeeede"},
        {{"-1", "-e", "colour"}, "colxur", "eeesee"},
        {{"-1", "-e", "colour"}, "coloaur", "eeeeiee"},
        {{"-w", "-1", "-e", "colour"}, "xcolour", "ieeeeee"},
        {{"-2", "-e", "colo[u]r"}, "colr", "eeedde"},
        {{"-p", "-e", "abc"}, "axbyc", "eieie"},
        {{"-e", "a#c"}, "abc", "eie"},
        {{"-1", "-e", "c(ol)*our"}, "colour colou", "eeeeee|eeeeed"},
    };
    for (const Case &c : cases) {
        const SpanFinder f = compile(c.words);
        EXPECT_EQ(edits_of(f, c.record), c.spans) << c.words[c.words.size() - 1] << " on '" << c.record << "'";
    }
    // What a match does with the bytes around the record is not shown, but a position deleted
    // in front of it is, at the span's edge.
    const AroundCase around[] = {
        {{"-n", "-1", "-D3", "-S1", "-e", "abc"}, "\n", "ab", "\n", "ee"},
        {{"-d", "@", "-1", "-e", "@colour"}, "@", "colour", "@", "eeeeee"},
        {{"-d", "@", "-1", "-e", "@colour"}, "", "colour", "@", "deeeeee"},
        {{"-n", "-1", "-e", "[^ ]colour"}, "\n", "colur", "\n", "eeedee"},
    };
    for (const AroundCase &c : around) {
        const SpanFinder f = compile(c.words);
        EXPECT_EQ(edits_of(f, c.record, c.before, c.after), c.spans) << c.words.back() << " on '" << c.record << "'";
    }
}

TEST(MatchSpans, PatternSetsTakeTheLeftmostLongestPattern) {
    char name[] = "/tmp/quarn_spans_set_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string patterns = "ab\nabc\nbcd\n^x\nz$\n";
    ASSERT_EQ(write(fd, patterns.data(), patterns.size()), static_cast<ssize_t>(patterns.size()));
    close(fd);
    const SpanFinder f = compile({"-f", name});
    // Pattern numbers count from 1 in the file.
    EXPECT_EQ(spans_of(f, "abcd ab"), "0,3,0,2 5,7,0,1");
    EXPECT_EQ(spans_of(f, "xz xz"), "0,1,0,4 4,5,0,5");
    const SpanFinder w = compile({"-w", "-f", name});
    EXPECT_EQ(spans_of(w, "abcd ab abc"), "5,7,0,1 8,11,0,2");
    unlink(name);
}

void expect_spans(const AroundCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const AroundCase &c = cases[i];
        std::string what;
        for (const auto &w : c.words) what += w + " ";
        const SpanFinder f = compile(c.words);
        EXPECT_EQ(spans_of(f, c.record, c.before, c.after), c.spans)
            << what << "on '" << c.record << "' between '" << c.before << "' and '" << c.after << "'";
    }
}

TEST(MatchSpans, MatchesTakeTheDelimitersAsEachEngineReadsThem) {
    const AroundCase cases[] = {
        // Coded patterns: the last byte of the delimiter in front, for a term's first position
        // only (at the input's start a newline), and the whole delimiter behind.
        {{"-d", "@", "-n", "-e", "@ab"}, "q@", "ab", "@", "0,2,0"},
        {{"-d", "@", "-n", "-e", "@ab"}, "", "ab", "@", ""},
        {{"-n", "-e", "[^a]bc"}, "\n", "bc xbc", "\n", "0,2,0 3,6,0"},
        {{"-n", "-1", "-D3", "-S1", "-e", "abc"}, "\n", "ab", "\n", "0,2,1"},
        {{"-n", "-1", "-D3", "-S1", "-e", "abc"}, "\n", "ab", "", "0,2,1"},
        {{"-d", "@", "-n", "-1", "-D1", "-S3", "-e", "x[^ ]b"}, "@", "b", "@", ""},
        {{"-d", "@", "-n", "-1", "-D1", "-S3", "-e", "x[^ ]b"}, "@", "yb", "@", "0,2,1"},
        // Two anchors in a row stand outside the span together.
        {{"-d", "@", "-n", "-e", "^^ab"}, "@", "\n\nab", "@", "2,4,0"},
        {{"-d", "@", "-n", "-e", "ab$$"}, "@", "ab\n\nc", "@", "0,2,0"},
        // A match with nothing inside the record has no span.
        {{"-n", "-e", "[^ ]"}, "\n", "", "\n", ""},
        // Regular expressions: the newline in front with every edit, the one behind matched only
        // and last.
        {{"-e", "b.c*"}, "\n", "axaab", "\n", "4,5,0"},
        {{"-1", "-e", "a.b|zz"}, "\n", "a", "\n", ""},
        {{"-1", "-e", "(ab$)|zz"}, "\n", "a", "\n", "0,1,1"},
        // Plain patterns: an exact one may begin in the delimiter in front (not at the input's
        // start), -w reads the byte behind it (none at the input's end).
        {{"-d", "@", "-e", "@ab"}, "@", "ab", "@", "0,2,0"},
        {{"-d", "@", "-e", "@ab"}, "", "ab", "@", ""},
        {{"-d", "x@", "-w", "-e", "ab"}, "x@", "ab", "x@", ""},
        {{"-d", "x@", "-w", "-e", "ab"}, "x@", "ab", "", "0,2,0"},
        {{"-x", "-e", "ab"}, "\n", "ab", "", "0,2,0"},
        // ... one with errors takes the delimiter in front as text, but no newline inside a match.
        {{"-d", "@", "-1", "-e", "@colour"}, "@", "colour", "@", "0,6,0"},
        {{"-d", "@", "-1", "-e", "@colour"}, "", "colour", "@", "0,6,1"},
        {{"-d", "@", "-1", "-e", "colour"}, "@", "colo\nur", "@", ""},
        // Pattern sets: the delimiter in front, or with -t the one behind.
        {{"-d", "@", "-e", "@ab;cd"}, "@", "ab cd", "@", "0,2,0 3,5,0,1"},
        {{"-d", "@", "-e", "@ab;cd"}, "", "ab cd", "@", "3,5,0,1"},
        {{"-d", "@", "-t", "-e", "ab@;cd"}, "@", "ab cd", "@", "3,5,0,1"},
        {{"-d", "@", "-t", "-e", "cd@;ab"}, "@", "ab cd", "@", "0,2,0,1 3,5,0"},
    };
    expect_spans(cases, sizeof cases / sizeof cases[0]);
}

TEST(MatchSpans, AnchorsReadTheBytesAroundTheRecord) {
    const AroundCase cases[] = {
        // A line start only where the byte in front is a newline; a word test sees it too.
        {{"-e", "^colour"}, "\n", "colour", "\n", "0,6,0"},
        {{"-d", "@", "-n", "-e", "^colour"}, "@", "colour", "@", ""},
        {{"-d", "@", "-n", "-e", "^colour"}, "", "colour", "@", "0,6,0"},
        {{"-d", "x", "-n", "-w", "-e", "colour"}, "x", "colour", "\n", ""},
        {{"-d", "x", "-n", "-w", "-e", "colour"}, "\n", "colour", "x", ""},
        {{"-d", "x", "-n", "-w", "-e", "colour"}, " ", "colour", " ", "0,6,0"},
        {{"-w", "-e", "colour"}, "\n", "colour", "\n", "0,6,0"},
    };
    expect_spans(cases, sizeof cases / sizeof cases[0]);
    // A record of nothing handed over as nothing, at both edges of its input.
    const SpanFinder f = compile({"-n", "-e", "[^ ]"});
    std::vector<MatchSpan> spans{MatchSpan{}};
    f.find(SpanRecord{}, spans);
    EXPECT_TRUE(spans.empty());
}

TEST(MatchSpans, ARecordMayBeHandedOverWithItsDelimiters) {
    // The plain and set engines print a -d record with the delimiter in front, -t with the one
    // behind: handed over so, the spans are the same, as offsets into the text handed over.
    struct FormCase {
        std::vector<std::string> words;
        std::string before, record, after;
    };
    const FormCase cases[] = {
        {{"-d", "@", "-e", "@ab"}, "@", "ab xab", "@"},
        {{"-d", "%@", "-1", "-e", "@colour"}, "%@", "colur x", "%@"},
        {{"-d", "@", "-n", "-1", "-e", "b[^ ]"}, "@", "ab b", "@"},
        {{"-d", "@", "-t", "-n", "-2", "-e", "ab@c"}, "@", "xab", "@"},
        {{"-d", "@", "-t", "-e", "ab@;x"}, "@", "xab", "@"},
    };
    for (const FormCase &c : cases) {
        const SpanFinder f = compile(c.words);
        std::vector<MatchSpan> alone, printed;
        std::vector<SpanEdits> alone_edits, printed_edits;
        f.find(reinterpret_cast<const unsigned char *>(c.record.data()), c.record.size(), c.before, c.after, alone,
               &alone_edits);
        const bool tail = OUTTAIL != 0;
        const std::string text = c.before + c.record + (tail ? c.after : "");
        SpanRecord r;
        r.text = reinterpret_cast<const unsigned char *>(text.data());
        r.size = text.size();
        r.own_begin = c.before.size();
        r.own_end = c.before.size() + c.record.size();
        if (!tail) r.after = c.after;
        f.find(r, printed, &printed_edits);
        ASSERT_FALSE(alone.empty()) << c.words.back();
        ASSERT_EQ(printed.size(), alone.size()) << c.words.back();
        const long shift = static_cast<long>(c.before.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(printed[i].start, alone[i].start + shift) << c.words.back();
            EXPECT_EQ(printed[i].end, alone[i].end + shift) << c.words.back();
            EXPECT_EQ(printed[i].errors, alone[i].errors) << c.words.back();
            EXPECT_EQ(printed_edits[i].bytes, alone_edits[i].bytes) << c.words.back();
            ASSERT_EQ(printed_edits[i].deletions.size(), alone_edits[i].deletions.size()) << c.words.back();
            for (size_t d = 0; d < alone_edits[i].deletions.size(); ++d)
                EXPECT_EQ(printed_edits[i].deletions[d], alone_edits[i].deletions[d] + shift) << c.words.back();
        }
    }
}

TEST(MatchSpans, CharacterCodesOfUtf8TextAreOneByteACharacter) {
    // The engines search UTF-8 text in the codes of the pattern's alphabet; so does the finder,
    // and its offsets count characters.
    const SpanFinder f = compile({"-CPUTF8", "-1", "-i", "-e", "\xc3\xa7olour"});
    ASSERT_TRUE(UTF8_CODES);
    const std::string record = "a \xc3\x87OLOR b \xc3\xa7olour";
    std::vector<unsigned char> codes(record.size() + 1);
    const long n = utf8_translate(reinterpret_cast<const unsigned char *>(record.data()),
                                  static_cast<long>(record.size()), codes.data());
    EXPECT_EQ(spans_of(f, std::string(reinterpret_cast<const char *>(codes.data()), static_cast<size_t>(n))),
              "2,7,1 10,16,0");
}

TEST(MatchSpans, LongRecordsAreSearchedWhole) {
    // A record of 200 KiB with a match every 100 bytes, one of them misspelt.
    std::string record;
    while (record.size() < 200 * 1024) record += std::string(94, '.') + "colour";
    record.replace(50 * 100 + 96, 2, "lu");
    const SpanFinder f = compile({"-1", "-e", "colour"});
    std::vector<MatchSpan> spans;
    f.find(reinterpret_cast<const unsigned char *>(record.data()), record.size(), "\n", "\n", spans);
    ASSERT_EQ(spans.size(), record.size() / 100);
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].start, static_cast<long>(i * 100 + 94)) << i;
        EXPECT_EQ(spans[i].end, static_cast<long>(i * 100 + 100)) << i;
        EXPECT_EQ(spans[i].errors, i == 50 ? 1 : 0) << i;
    }
    // -p on a long record: one span from the first a to the last c.
    std::string sparse(70000, 'x');
    sparse[10] = 'a';
    sparse[40000] = 'b';
    sparse[69990] = 'c';
    const SpanFinder p = compile({"-p", "-e", "abc"});
    EXPECT_EQ(spans_of(p, sparse), "10,69991,0");
}

// The spans and the edits of a record, as one string: "start,end,errors,term:edits;deletions".
// The record is copied into a buffer of its own size, so that the address sanitizer sees a read
// past its end.
std::string spans_and_edits(const SpanFinder &f, const std::string &record, const std::string &before,
                            const std::string &after, SpanScratch *scratch) {
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[record.size()]);
    std::memcpy(bytes.get(), record.data(), record.size());
    std::vector<MatchSpan> spans;
    std::vector<SpanEdits> edits;
    f.find(bytes.get(), record.size(), before, after, spans, &edits, scratch);
    std::string out;
    for (size_t i = 0; i < spans.size(); ++i) {
        const MatchSpan &s = spans[i];
        out += std::to_string(s.start) + "," + std::to_string(s.end) + "," + std::to_string(s.errors) + "," +
               std::to_string(s.term) + ":";
        for (SpanByte b : edits[i].bytes) out += b == SpanByte::exact ? 'e' : b == SpanByte::substituted ? 's' : 'i';
        out += ";";
        for (long d : edits[i].deletions) out += std::to_string(d) + ".";
        out += " ";
    }
    return out;
}

TEST(MatchSpans, FastPathsFindWhatTheGeneralPathFinds) {
    // Each pattern is found by its fast path (a fixed term's byte search, or the dynamic program
    // from the column the bit-parallel pass gives) and by the general dynamic program alone, on
    // random records with copies of the pieces planted in them, placed at the input's edges now
    // and then. Records of up to 300 bytes, so that the search's blocks of 16 places and their
    // edges are all met, and one of 70 KiB.
    struct FastCase {
        std::vector<std::string> words;
        std::vector<std::string> pieces;
        std::string delimiter = "\n";
    };
    const FastCase cases[] = {
        {{"-e", "with"}, {"with", "wit", "wwith", "withwith"}},
        {{"-e", "a"}, {"a", "aa"}},
        {{"-e", "aa"}, {"aaa", "aaaa"}},
        {{"-i", "-e", "WiTh"}, {"WITH", "with", "wItH", "wit"}},
        {{"-w", "-e", "ab"}, {"ab", "abab", " ab ", "xab"}},
        {{"-x", "-e", "ab"}, {"ab"}},
        {{"-d", "@", "-e", "@ab"}, {"@ab", "ab", "@a"}, "@"},
        {{"-d", "@@", "-w", "-e", "ab"}, {"ab", "@ab@", "xab"}, "@@"},
        {{"-n", "-e", "a[bc]d"}, {"abd", "acd", "ad"}},
        {{"-n", "-e", "[a-c]"}, {"a", "b"}},
        {{"-n", "-e", "a..b"}, {"axxb", "ab"}},
        // The newline in front taken by a negated class: two occurrences start at the record's start.
        {{"-n", "-e", "[^xc]."}, {"ab", "cd"}},
        {{"-n", "-w", "-e", "abc"}, {"abc", "abcabc", " abc"}},
        {{"-n", "-e", "^ab"}, {"ab"}},
        {{"-n", "-e", "ab$"}, {"ab"}},
        {{"-n", "-e", "a#c"}, {"ac", "abc", "a  c"}},
        {{"-n", "-e", "abc;cd"}, {"abcd", "cd", "abc"}},
        {{"-e", "(ab|cd)*e"}, {"abe", "cdabe", "e"}},
        {{"-e", "(there|where) (is|was)"}, {"there is", "where was", "here is"}},
        {{"-1", "-e", "(ab|cd)e"}, {"abe", "cde", "ae", "abxe"}},
        {{"-2", "-e", "magn[aeiou]lia"}, {"magnolia", "magnlia", "magnoolia", "mgnlia"}},
        {{"-1", "-e", "colour"}, {"colour", "color", "colur", "coolour"}},
        {{"-2", "-e", "abcdefghijklmnopqrstuvwxyz"}, {"abcdefghijklmnopqrstuvwxyz", "abcdefghijkmnopqrstuvwxz"}},
        {{"-1", "-w", "-e", "abcd"}, {"abcd", "abd", "xabcd"}},
        {{"-2", "-I2", "-S1", "-e", "abcd"}, {"abcd", "abd", "abxd"}},
        {{"-p", "-e", "abc"}, {"abc", "axbyc"}},
        {{"-1", "-e", "col(ou)*r"}, {"colour", "colouour", "colr"}},
    };
    std::mt19937 rng(20240611);
    for (const FastCase &c : cases) {
        std::string what;
        for (const auto &w : c.words) what += w + " ";
        const SpanFinder fast = compile(c.words);
        const SpanFinder general(SpanFinder::Paths::general_only);
        SpanScratch scratch;
        std::string alphabet = " x";
        for (const auto &piece : c.pieces) alphabet += piece;
        for (int k = 0; k < 150; ++k) {
            const size_t length = k == 149 ? 70 * 1024 : rng() % 300;
            std::string record;
            while (record.size() < length) {
                if (rng() % 4 == 0)
                    record += c.pieces[rng() % c.pieces.size()];
                else
                    record += alphabet[rng() % alphabet.size()];
            }
            if (c.delimiter != "\n") {
                // A -d record holds no delimiter.
                for (size_t at; (at = record.find(c.delimiter)) != std::string::npos;) record[at] = 'x';
            }
            const std::string before = rng() % 5 ? c.delimiter : "", after = rng() % 5 ? c.delimiter : "";
            const std::string want = spans_and_edits(general, record, before, after, nullptr);
            EXPECT_EQ(spans_and_edits(fast, record, before, after, &scratch), want)
                << what << "record " << k << " '" << (record.size() < 400 ? record : record.substr(0, 400) + "...")
                << "' between '" << before << "' and '" << after << "'";
        }
    }
}

TEST(MatchSpans, OneFinderServesSeveralThreads) {
    const SpanFinder f = compile({"-2", "-e", "co[lz]our"});
    std::string record;
    for (int k = 0; k < 500; ++k) record += k % 3 ? "a colour b " : "the colr c ";
    const std::string want = spans_of(f, record);
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = spans_of(f, record); });
    for (auto &t : threads) t.join();
    for (const auto &g : got) EXPECT_EQ(g, want);
}

}  // namespace
