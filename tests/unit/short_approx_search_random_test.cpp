// The approximate plain-pattern engines (short_approx_search, long_approx_search, dna_approx_search) against the brute-force edit
// distance: random texts with occurrences planted at exactly D and D + 1 errors at the starts and
// ends of records and of the file, records longer than a block, files without a final newline,
// and the output options -v, -c, -l, -b, -q and file names.
//
// The harness lays the text out as the dispatcher does: a record boundary in front of the text,
// complete records per call, the partial record and the sentinel copies of the pattern's last
// character behind it, the offset of the text in CurrentByteOffset; in memory mode the text and
// the sentinel room and nothing else, so the sanitizers see any read outside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/state.h"
#include "engines/simple_search.h"
#include "../include/quarn.h"
#include "reference/edit_distance.h"
#include "unit/simple_search_harness.h"

namespace {

enum class Engine { Short, Long, Dna };

Engine engine_for(const std::string &pat) {
    bool dna = pat.size() > 15 && pat.find_first_not_of("acgt") == std::string::npos;
    if (dna) return Engine::Dna;
    return pat.size() > 23 ? Engine::Long : Engine::Short;
}

// The masks of the short-pattern automaton: bit 31 - j of Mask[c] is 0 when pattern[j] == c.
void build_masks(const std::string &p) {
    for (auto &w : Mask) w = ~0u;
    for (size_t j = 0; j < p.size(); ++j) Mask[static_cast<unsigned char>(p[j])] &= ~(1u << (31 - j));
    endposition = 1u << (31 - (p.size() - 1));
}

struct Options {
    bool inverse = false, count = false, names = false, onlyname = false, bytes = false,
         offsets = false, post = false, silent_record = false;
    int limit = 0;
};

std::vector<char> outbuf;

void set_state(const Options &o, size_t outcap) {
    INVERSE = o.inverse;
    COUNT = o.count;
    FNAME = o.names;
    FILENAMEONLY = o.onlyname;
    BYTECOUNT = o.bytes;
    PRINTOFFSET = o.offsets;
    POST_FILTER = o.post;
    PRINTRECORD = o.silent_record ? 0 : 1;
    SILENT = 0;
    DELIMITER = 0;
    OUTTAIL = 0;
    LIMITOUTPUT = o.limit;
    LIMITPERFILE = 0;
    num_of_matched = prev_num_of_matched = 0;
    NEW_FILE = 1;
    std::strcpy(CurrentFileName, "f.txt");
    outbuf.assign(outcap, 0);
    quarn_finalfp = nullptr;
    quarn_outbuffer = outbuf.data();
    quarn_outlen = static_cast<int>(outcap);
    quarn_outpointer = 0;
}

std::string written() { return std::string(outbuf.data(), static_cast<size_t>(quarn_outpointer)); }

// What the dispatcher's pattern preparation does before a file's first block.
void prepare(std::string &pat, int D) {
    auto *p = reinterpret_cast<unsigned char *>(pat.data());
    int m = static_cast<int>(pat.size());
    switch (engine_for(pat)) {
    case Engine::Short:
        short_approx_prepare(p, m, D);
        build_masks(pat);
        break;
    case Engine::Long: long_approx_prepare(p); break;
    case Engine::Dna: dna_approx_prepare(p, m); break;
    }
}

int call(std::string &pat, unsigned char *t, unsigned char *end, int D) {
    auto *p = reinterpret_cast<unsigned char *>(pat.data());
    int m = static_cast<int>(pat.size());
    switch (engine_for(pat)) {
    case Engine::Short: return short_approx_search(p, m, t, end, D, pat.data(), m);
    case Engine::Long: return long_approx_search(p, m, t, end, D, pat.data(), m);
    case Engine::Dna: return dna_approx_search(p, m, t, end, D, pat.data(), m);
    }
    return -1;
}

bool stop_after_call() {
    if (FILENAMEONLY && num_of_matched != prev_num_of_matched) return true;
    return LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT;
}

// Searches text as a file read in blocks of `block` bytes: each call gets the complete records
// of a block (a record longer than a block grows it), the partial record stays behind them.
int search_file(std::string &pat, int D, const std::string &text, long block) {
    prepare(pat, D);
    const long n = static_cast<long>(text.size());
    const size_t M = pat.size();
    long pos = 0;
    for (long bend = block; pos < n; bend += block) {
        const long avail = std::min(bend, n);
        long nl = avail - 1;
        while (nl >= pos && text[static_cast<size_t>(nl)] != '\n') --nl;
        const bool last = avail == n;
        if (nl < pos && !last) continue;  // the record grows into the next block
        std::vector<unsigned char> buf(1024, 0);
        buf[1023] = '\n';
        long endidx;
        if (nl >= pos) {
            buf.insert(buf.end(), text.begin() + pos, text.begin() + avail);
            endidx = nl - pos;
        } else {
            // End of the input: the last record has no newline.
            buf.insert(buf.end(), text.begin() + pos, text.end());
            buf.push_back('\n');
            endidx = n - 1 - pos;
        }
        buf.insert(buf.end(), M, static_cast<unsigned char>(pat.back()));
        buf.insert(buf.end(), 16, 'Z');
        unsigned char *t = buf.data() + 1024;
        CurrentByteOffset = pos;
        if (call(pat, t, t + endidx, D) < 0) return -1;
        if (stop_after_call()) return 0;
        pos += endidx + 1;
        if (last && pos < n) bend -= block;  // the rest of the last block, after its newline
    }
    return 0;
}

// Searches text as the memory mode does: one call over the whole text, a last line without its
// newline closed by the boundary placed behind it, with exactly the room of that boundary and the
// sentinel behind the caller's text.
int search_memory(std::string &pat, int D, const std::string &text) {
    prepare(pat, D);
    if (text.empty()) return 0;
    std::vector<unsigned char> mem(text.begin(), text.end());
    mem.push_back('\n');
    mem.insert(mem.end(), pat.size(), static_cast<unsigned char>(pat.back()));
    const long last = static_cast<long>(text.size()) - (text.back() == '\n' ? 1 : 0);
    CurrentByteOffset = 0;
    return call(pat, mem.data(), mem.data() + last, D);
}

// The first match end of every record (a line; the last may lack its newline), -1 for none.
std::vector<long> first_ends(const std::string &pat, int D, const std::string &text) {
    std::vector<long> firsts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t stop = nl == std::string::npos ? text.size() : nl;
        firsts.push_back(ref::first_end(pat, std::string_view(text).substr(pos, stop - pos), D));
        pos = stop + 1;
    }
    return firsts;
}

// The output that the options ask for, record by record from the reference.
std::string expected(const std::string &pat, const std::vector<long> &firsts, const std::string &text,
                     const Options &o, int *count) {
    std::string out;
    *count = 0;
    const bool after = engine_for(pat) == Engine::Short;  // -b shows the offset after the match
    bool name_done = false;
    size_t pos = 0;
    for (size_t rec = 0; pos < text.size(); ++rec) {
        size_t nl = text.find('\n', pos);
        const bool has_nl = nl != std::string::npos;
        const size_t end = has_nl ? nl + 1 : text.size();
        const long first = firsts[rec];
        if ((first >= 0) != o.inverse) {
            ++*count;
            if (o.onlyname) return out;
            if (!o.count) {
                bool prefix = false;
                if (o.names && (!o.post || !name_done)) {
                    out += o.post ? "\nf.txt:\n" : "f.txt: ";
                    name_done = prefix = true;
                }
                if (o.bytes) {
                    // With -v the offset of the record's start.
                    const size_t at = o.inverse ? pos : pos + static_cast<size_t>(first) + (after ? 1 : 0);
                    out += std::to_string(at) + "= ";
                    prefix = true;
                }
                if (o.offsets) {
                    out += "@" + std::to_string(pos) + "{" + std::to_string(end - pos + (has_nl ? 0 : 1)) + "} ";
                    prefix = true;
                }
                if (!o.silent_record) {
                    out += text.substr(pos, end - pos);
                    if (!has_nl) out += '\n';
                } else if (prefix) {
                    out += '\n';
                }
            }
            if (o.limit > 0 && *count >= o.limit) return out;
        }
        pos = end;
    }
    return out;
}

std::string expected(const std::string &pat, int D, const std::string &text, const Options &o,
                     int *count) {
    return expected(pat, first_ends(pat, D, text), text, o, count);
}

std::string random_text(std::mt19937 &rng, const std::string &alphabet, size_t len) {
    std::string s(len, ' ');
    for (auto &c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// The pattern with exactly `errors` random edits (the reference decides what they amount to).
std::string mutate(std::mt19937 &rng, std::string p, int errors, const std::string &alphabet) {
    for (int e = 0; e < errors; ++e) {
        size_t i = rng() % (p.size() + 1);
        switch (rng() % 3) {
        case 0:
            if (i < p.size()) {
                char c;
                do c = alphabet[rng() % alphabet.size()];
                while (c == p[i]);
                p[i] = c;
                break;
            }
            [[fallthrough]];
        case 1: p.insert(p.begin() + static_cast<long>(i), alphabet[rng() % alphabet.size()]); break;
        default:
            if (p.size() > 1) p.erase(p.size() == i ? i - 1 : i, 1);
        }
    }
    return p;
}

// Lines of random text with occurrences at D and D + 1 errors at their starts and ends, empty
// lines, lines longer than a block; the file starts with an occurrence and, every other seed,
// ends with one and without a newline.
std::string planted_text(std::mt19937 &rng, const std::string &pat, int D, const std::string &alphabet,
                         const std::string &noise, long block, int lines) {
    std::string text;
    const size_t M = pat.size();
    auto occ = [&](int errors) { return mutate(rng, pat, errors, alphabet); };
    text += occ(D) + random_text(rng, noise, rng() % M) + "\n";
    for (int l = 0; l < lines; ++l) {
        const int errors = D + static_cast<int>(rng() % 2);
        switch (rng() % 7) {
        case 0: text += "\n"; break;
        case 1: text += occ(errors) + random_text(rng, noise, rng() % (2 * M)) + "\n"; break;
        case 2: text += random_text(rng, noise, rng() % (2 * M)) + occ(errors) + "\n"; break;
        case 3: text += occ(errors) + "\n"; break;
        case 4:
            text += random_text(rng, noise, static_cast<size_t>(block) + rng() % static_cast<size_t>(block)) +
                    occ(errors) + random_text(rng, noise, rng() % static_cast<size_t>(block)) + "\n";
            break;
        default: text += random_text(rng, noise, rng() % (3 * M)) + "\n"; break;
        }
    }
    if (rng() % 2) text += random_text(rng, noise, rng() % M) + occ(D);
    return text;
}

struct Kind {
    const char *name;
    Options o;
    bool memory;
};

const Kind kinds[] = {
    {"records", {}, false},
    {"-b -q with names", [] { Options o; o.names = o.bytes = o.offsets = true; return o; }(), false},
    {"-v with names", [] { Options o; o.inverse = o.names = true; return o; }(), false},
    {"-v -b -q", [] { Options o; o.inverse = o.bytes = o.offsets = true; return o; }(), false},
    {"-c", [] { Options o; o.count = true; return o; }(), false},
    {"-v -c", [] { Options o; o.inverse = o.count = true; return o; }(), false},
    {"-l", [] { Options o; o.onlyname = true; return o; }(), false},
    {"-v -l", [] { Options o; o.inverse = o.onlyname = true; return o; }(), false},
    {"-O -u -b", [] { Options o; o.names = o.post = o.silent_record = o.bytes = true; return o; }(), false},
    {"memory -b", [] { Options o; o.bytes = true; return o; }(), true},
    {"memory -v", [] { Options o; o.inverse = true; return o; }(), true},
};

void check_all_kinds(std::string pat, int D, const std::string &text, long block, unsigned seed) {
    const std::vector<long> firsts = first_ends(pat, D, text);
    for (const Kind &k : kinds) {
        int want_count = 0;
        const std::string want = expected(pat, firsts, text, k.o, &want_count);
        set_state(k.o, text.size() * 2 + 4096);
        int rc = k.memory ? search_memory(pat, D, text) : search_file(pat, D, text, block);
        ASSERT_EQ(rc, 0) << k.name << " seed " << seed;
        const int got_count = k.o.onlyname ? (num_of_matched > 0) : num_of_matched;
        if (k.o.onlyname) want_count = want_count > 0;
        ASSERT_EQ(got_count, want_count) << k.name << " pattern " << pat << " D " << D << " seed " << seed;
        ASSERT_EQ(written(), want) << k.name << " pattern " << pat << " D " << D << " seed " << seed
                                   << " block " << block;
    }
}

TEST(ApproxRandom, EveryEngineFindsExactlyTheRecordsWithinDErrors) {
    struct Family {
        const char *alphabet;
        const char *noise;
        std::vector<int> lengths;
    };
    const Family families[] = {
        {"abcdefgh", "abcdefgh ", {2, 3, 5, 9, 15, 16, 20, 21, 23}},
        {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz ", {24, 25, 40, 120, 255}},
        {"acgt", "acgtacgtacgtAn", {15, 16, 17, 43, 44, 171, 172, 255}},
    };
    for (int D = 1; D <= 8; ++D)
        for (const Family &f : families)
            for (int M : f.lengths) {
                if (M <= D) continue;
                const unsigned seed = static_cast<unsigned>(D * 1000 + M);
                std::mt19937 rng(seed);
                std::string pat = random_text(rng, f.alphabet, static_cast<size_t>(M));
                const long block = 64 + static_cast<long>(rng() % 700);
                const int lines = M > 100 ? 12 : 40;
                const std::string text = planted_text(rng, pat, D, f.alphabet, f.noise, block, lines);
                SCOPED_TRACE(testing::Message() << "D " << D << " M " << M << " seed " << seed);
                check_all_kinds(pat, D, text, block, seed);
                if (HasFatalFailure()) return;
            }
}

// Small texts that show a fault each, run through every option kind.
TEST(ApproxFixtures, EdgesOfRecordsAndFiles) {
    struct Case {
        const char *what;
        const char *pattern;
        int D;
        const char *text;
    };
    const Case cases[] = {
        // The record after a matching one starts with an occurrence that needs its first pattern
        // character deleted: the state words restart as at the start of a window.
        {"restart after a match", "abcd", 1, "abcd\nbcd\nxbcd\n"},
        {"restart after a match, two errors", "abcdefgh", 2, "xxabcdefghxx\ncdefgh\n"},
        {"restart after a long match", "abcdefghijklmnopqrstuvwxyz", 2, "abcdefghijklmnopqrstuvwxyz\ncdefghijklmnopqrstuvwxyz\n"},
        // The occurrence ends on the last byte of a file without a final newline, and needs it.
        {"match ends on the last byte, odd", "abcdef", 1, "q\nzzzxbcdef"},
        {"match ends on the last byte, even", "abcdef", 1, "q\nzzzzxbcdef"},
        {"long match ends on the last byte", "abcdefghijklmnopqrstuvwxyz", 1, "q\nxxxxxbcdefghijklmnopqrstuvwxyz"},
        {"dna match ends on the last byte", "acgtacgtacgtacgtaa", 1, "t\nggggcgtacgtacgtacgtaa"},
        // Upper case never matches the DNA pattern, though the filter maps A like a.
        {"dna upper case", "aaaaaaaaaaaaaaaaaaaa", 1, "AAAAAAAAAAAAAAAAAAAA\naaaaaaaaaaaaaaaaaaaA\n"},
        // An occurrence never reaches back across a newline.
        {"no match across a newline", "abcdefgh", 1, "abcd\nefgh\nabcdxefgh\n"},
        {"no long match across a newline", "abcdefghijklmnopqrstuvwxyz", 1, "abcdefghijklm\nnopqrstuvwxyz\n"},
        {"empty lines and -v", "abcd", 1, "\n\nabcd\n\nzzzz\n"},
        {"sentinel never matches", "aaaa", 1, "bbbb\nbbaa"},
    };
    for (const Case &c : cases)
        for (long block : {7L, 64L, 32768L}) {
            SCOPED_TRACE(testing::Message() << c.what << " block " << block);
            check_all_kinds(c.pattern, c.D, c.text, block, 0);
            if (HasFatalFailure()) return;
        }
}

TEST(ApproxFixtures, LimitStopsAfterTheRecordThatReachesIt) {
    const std::string text = "abcd\nzz\nabxd\nabcd\nabce\n";
    for (const char *pat : {"abcd", "abcdefghijklmnopqrstuvwxy"}) {
        std::string p = pat;
        std::string t = p == "abcd" ? text : "q\n" + p + "\n" + p + "x\nzz\n" + p + "\n";
        Options o;
        o.limit = 2;
        int want_count = 0;
        const std::string want = expected(p, 1, t, o, &want_count);
        set_state(o, 4096);
        ASSERT_EQ(search_file(p, 1, t, 32768), 0);
        EXPECT_EQ(num_of_matched, 2);
        EXPECT_EQ(written(), want);
    }
}

// A text handed over in memory may open far more windows than one list holds.
TEST(ApproxFixtures, MemoryTextWithMoreWindowsThanTheList) {
    std::string text;
    for (int i = 0; i < 6000; ++i) text += "zzzzzzzzzzzzzzzzzzzz abcdefgh zzzzzzzzzzzzzzzzzzzz\n";
    std::string pat = "abcdefxh";
    Options o;
    o.count = true;
    set_state(o, 16);
    ASSERT_EQ(search_memory(pat, 1, text), 0);
    EXPECT_EQ(num_of_matched, 6000);
}

// A record with two occurrences far apart is written and counted once.
TEST(ApproxFixtures, LongRecordWithSeveralOccurrencesCountsOnce) {
    for (std::string pat : {std::string("abcdefgh"), std::string("abcdefghijklmnopqrstuvwxyz")}) {
        std::string line = pat + std::string(5000, 'z') + pat + std::string(3000, 'z') + pat + "\n";
        std::string text = "q\n" + line + "q\n";
        check_all_kinds(pat, 1, text, 1000, 0);
    }
}

// -d records: the delimiter begins a record, or (-t) ends it; a match inside a record writes it
// whole, lines and all, and -v writes and counts the other records.
TEST(ApproxFixtures, DelimitedRecords) {
    for (std::string pat : {std::string("abcd"), std::string("abcdefghijklmnopqrstuvwxyz")}) {
        std::string near = pat;
        near[2] = 'x';
        const std::string text = "a xx " + pat + " yy##bbb\nccc##zz " + near + "\n##qq";
        struct Case {
            int outtail;
            bool inverse;
            std::string want;
        };
        const Case cases[] = {
            {0, false, "a xx " + pat + " yy##zz " + near + "\n"},
            {0, true, "##bbb\nccc##qq"},
            {1, false, "a xx " + pat + " yy##zz " + near + "\n##"},
            {1, true, "bbb\nccc##qq"},
        };
        for (const Case &c : cases) {
            Options o;
            o.inverse = c.inverse;
            set_state(o, 4096);
            DELIMITER = 1;
            OUTTAIL = c.outtail;
            std::strcpy(D_pattern, "##");
            D_length = 2;
            prepare(pat, 1);
            std::vector<unsigned char> buf{'#', '#'};
            buf.insert(buf.end(), text.begin(), text.end());
            buf.insert(buf.end(), pat.size() + 1, static_cast<unsigned char>(pat.back()));
            CurrentByteOffset = 0;
            unsigned char *t = buf.data() + 2;
            ASSERT_EQ(call(pat, t, t + text.size() - 1, 1), 0);
            EXPECT_EQ(written(), c.want) << pat << " outtail " << c.outtail << " inverse " << c.inverse;
            EXPECT_EQ(num_of_matched, 2);
        }
    }
    DELIMITER = 0;
}

// The mask preparation turns an anchor of the pattern into a newline after the filter's tables
// were built (-k keeps anchors in a plain pattern); the sentinel copies are then newlines. The
// search must still stop at the sentinel and find what the automaton finds.
TEST(ApproxFixtures, PatternRewrittenAfterItsTables) {
    const std::string text = "zz\nabc\nxabd\nqabcq\nyyyabc\nab\n";
    sgrep_harness::reset();
    const sgrep_harness::Result r = sgrep_harness::run(text, "abc$", false, 1);
    ASSERT_EQ(r.rc, 0);
    int count = 0;
    Options o;
    EXPECT_EQ(r.out, expected("abc\n", 1, text, o, &count));
    EXPECT_EQ(r.count, count);
}

TEST(ApproxFixtures, FullOutputBufferFailsWithTheMessage) {
    std::string pat = "abcd";
    std::string text = "abcd one\nabcd two\n";
    set_state(Options{}, 12);
    testing::internal::CaptureStderr();
    EXPECT_EQ(search_file(pat, 1, text, 32768), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written(), "abcd one\n");
    EXPECT_EQ(err.rfind("Output buffer overflow after 9 bytes @ ", 0), 0u) << err;
}

TEST(ApproxUnits, BlogAndVerify) {
    struct {
        int m, k;
    } blogs[] = {{16, 3}, {42, 3}, {43, 3}, {44, 4}, {171, 4}, {172, 5}, {255, 5}, {1, 1}};
    for (auto b : blogs) EXPECT_EQ(ceil_log_of_length(4, b.m), b.k) << b.m;
    // verify returns the index of the last character of the first occurrence to end.
    unsigned char pat[] = "abcdefghijklmnop";
    unsigned char text[] = "zzabcdefghijklmnXpzz\nabcdefghijklmnop";
    EXPECT_EQ(verify(16, 20, 1, pat, text), 17);
    EXPECT_EQ(verify(16, 20, 0, pat, text), 0);
    // Across the newline only the part after it counts.
    unsigned char split[] = "abcdefgh\nijklmnop";
    EXPECT_EQ(verify(16, 17, 7, pat, split), 0);
    std::string big(255, 'a');
    std::string hay = std::string(10, 'b') + big.substr(0, 250) + "bbbbb";
    EXPECT_EQ(verify(255, static_cast<int>(hay.size()), 5, reinterpret_cast<unsigned char *>(big.data()),
                     reinterpret_cast<unsigned char *>(hay.data())),
              259);
}

// Through the dispatcher: real 32768-byte blocks, records longer than a block, a pipe that
// delivers the input in pieces, the stream and the memory mode, and pattern lengths on both sides
// of the dispatcher's thresholds (23/24 for the long engine, 15/16 for the DNA one).
TEST(ApproxThroughSgrep, FilesAcrossBlocksAndMemory) {
    struct Config {
        const char *alphabet;
        const char *noise;
        int M, D;
    };
    const Config configs[] = {
        {"abcdefgh", "abcdefgh ", 9, 2},    {"abcdefgh", "abcdefgh ", 20, 1},
        {"abcdefgh", "abcdefgh ", 21, 1},   {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz ", 23, 8},
        {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz ", 24, 1},
        {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz ", 24, 8},
        {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz ", 60, 4},
        {"acgt", "acgtacgtacgtAn", 15, 3},  {"acgt", "acgtacgtacgtAn", 16, 3},
        {"acgt", "acgtacgtacgtAn", 172, 8},
    };
    for (const Config &c : configs) {
        const unsigned seed = static_cast<unsigned>(77 * c.M + c.D);
        std::mt19937 rng(seed);
        std::string pat = random_text(rng, c.alphabet, static_cast<size_t>(c.M));
        // A first record longer than a block, with an occurrence beyond the first block.
        const std::string text = random_text(rng, c.noise, 40000) + mutate(rng, pat, c.D, c.alphabet) +
                                 random_text(rng, c.noise, 100) + "\n" +
                                 planted_text(rng, pat, c.D, c.alphabet, c.noise, 33000, 24);
        const std::vector<long> firsts = first_ends(pat, c.D, text);
        SCOPED_TRACE(testing::Message() << "M " << c.M << " D " << c.D << " seed " << seed);
        int which = 0;
        for (const Kind &k : kinds) {
            int want_count = 0;
            std::string want = expected(pat, firsts, text, k.o, &want_count);
            if (k.o.onlyname) want = want_count ? "f.txt\n" : "";
            sgrep_harness::reset();
            set_state(k.o, 0);
            quarn_outbuffer = nullptr;
            quarn_outlen = 0;
            DNA = engine_for(pat) == Engine::Dna;
            sgrep_harness::Result r{0, 0, ""};
            if (k.memory) {
                std::vector<char> mem(text.begin(), text.end());
                mem.resize(text.size() + QUARN_MEM_ROOM, 'Q');
                quarn_inbuffer = mem.data();
                quarn_inlen = static_cast<int>(text.size());
                FILE *out = std::tmpfile();
                quarn_finalfp = out;
                std::string p = pat;
                r.rc = simple_search(p.data(), static_cast<int>(p.size()), -1, c.D, 0);
                r.count = num_of_matched;
                r.out = sgrep_harness::read_all(out);
                std::fclose(out);
                quarn_finalfp = nullptr;
                EXPECT_EQ(std::string(mem.begin(), mem.begin() + static_cast<long>(text.size())), text);
                EXPECT_EQ(std::string(mem.begin() + static_cast<long>(text.size()), mem.end()),
                          std::string(QUARN_MEM_ROOM, 'Q'));
            } else {
                r = sgrep_harness::run(text, pat, ++which % 2 == 0, c.D);
            }
            ASSERT_EQ(r.rc, 0) << k.name;
            if (k.o.onlyname) want_count = want_count > 0;
            ASSERT_EQ(r.count, want_count) << k.name;
            ASSERT_EQ(r.out, want) << k.name;
        }
    }
}

}  // namespace
