// A match lies within one record, for every engine, wherever the record stands against the blocks
// a file is read in: an occurrence that would span a record boundary (a delimiter inside it, a
// newline inside a pattern, a delimiter taken as an inserted character) counts nowhere, and one
// inside a record counts in a file as in memory, at and around every block boundary of every
// engine (32 KiB for the simple and multi-pattern engines, 48 KiB for the bit-parallel and
// regular-expression ones). A delimiter that the end of the input cuts short parts nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "quarn.h"
#include "unit/library_words.h"

namespace {

// An empty pattern: the options name the patterns (-m).
std::vector<std::string> option_words(const std::vector<std::string> &options, const std::string &pattern) {
    std::vector<std::string> words{"quarn", "-V0"};
    words.insert(words.end(), options.begin(), options.end());
    if (!pattern.empty()) {
        words.push_back("-e");
        words.push_back(pattern);
    }
    return words;
}

constexpr int OUTLEN = 1 << 16;

std::string in_memory(const std::vector<std::string> &options, const std::string &pattern, const std::string &text) {
    auto words = option_words(options, pattern);
    auto argv = argv_of(words);
    std::vector<char> block(text.size() + QUARN_MEM_ROOM, 'Q');
    std::memcpy(block.data(), text.data(), text.size());
    std::vector<char> out(OUTLEN);
    EXITONERROR = 0;
    memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), block.data(), OUTLEN,
             out.data());
    return std::string(out.data(), static_cast<size_t>(quarn_outpointer));
}

std::string in_file(const std::vector<std::string> &options, const std::string &pattern, const std::string &name) {
    auto words = option_words(options, pattern);
    words.push_back(name);
    auto argv = argv_of(words);
    std::vector<char> out(OUTLEN);
    EXITONERROR = 0;
    filequarn(static_cast<int>(words.size()), argv.data(), OUTLEN, out.data());
    return std::string(out.data(), static_cast<size_t>(quarn_outpointer));
}

// A scratch file that holds the text of one case at a time, removed when the test ends.
struct ScratchFile {
    char name[32] = "/tmp/quarn_block_edges_XXXXXX";
    ScratchFile() {
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
    }
    ~ScratchFile() { unlink(name); }
};

// The text searched in the scratch file and in memory: the two must agree. The file's result.
std::string searched_alike(const ScratchFile &scratch, const std::vector<std::string> &options,
                           const std::string &pattern, const std::string &text) {
    FILE *f = std::fopen(scratch.name, "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << scratch.name;
        return "";
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string file = in_file(options, pattern, scratch.name);
    EXPECT_EQ(file, in_memory(options, pattern, text));
    return file;
}

// A case planted at the very end or the very start of the input.
struct EdgeCase {
    const char *engine;
    std::vector<std::string> options;
    std::string pattern;
};

struct Case {
    const char *engine;
    std::vector<std::string> options;
    std::string pattern;
    std::string fragment;   // planted in the text
    const char *delimiter;  // between the filler's records
    int count;              // records that hold a match
};

const std::string kLong = "abcdefghijklmnopqrstuvwxyzab";   // longer than the short engines take
const std::string kDna = "acgtacgtaacgtcagtcgtagcgt";

const Case cases[] = {
    {"Boyer-Moore, delimiter inside", {"-c", "-d", "@"}, "xy@zw", "xy@zw", "@", 0},
    {"Boyer-Moore, two-byte delimiter inside", {"-c", "-d", "@@"}, "xy@@zw", "xy@@zw", "@@", 0},
    {"Boyer-Moore, ending in the next delimiter", {"-c", "-d", "@@"}, "xy@", "xy@@zw", "@@", 0},
    {"Boyer-Moore, record's own delimiter", {"-c", "-d", "@@"}, "@@zw", "xy@@zw", "@@", 1},
    {"Boyer-Moore, closing delimiter (-t)", {"-c", "-t", "-d", "@@"}, "xy@@", "xy@@zw", "@@", 1},
    {"Boyer-Moore, previous closing delimiter (-t)", {"-c", "-t", "-d", "@@"}, "@zw", "xy@@zw", "@@", 0},
    {"Boyer-Moore, ending inside the closing delimiter (-t)", {"-c", "-t", "-d", "@#"}, "xy@", "xy@#xy@#", "@#", 2},
    {"pair hashing, ending inside the closing delimiter (-t)", {"-c", "-t", "-d", "@#"}, kLong + "@",
     kLong + "@#" + kLong + "@#", "@#", 2},
    {"Boyer-Moore, newline inside", {"-c"}, "xy\nzw", "xy\nzw", "\n", 0},
    {"Boyer-Moore, inside a record", {"-c", "-d", "@"}, "xyzw", "xyzw", "@", 1},
    {"Boyer-Moore, -x", {"-c", "-x"}, "xyzw", "\nxyzw\n", "\n", 1},
    {"pair hashing, delimiter inside", {"-c", "-d", "@"}, kLong.substr(0, 12) + "@" + kLong.substr(12),
     kLong.substr(0, 12) + "@" + kLong.substr(12), "@", 0},
    {"pair hashing, newline inside", {"-c"}, kLong.substr(0, 12) + "\n" + kLong.substr(12),
     kLong.substr(0, 12) + "\n" + kLong.substr(12), "\n", 0},
    {"pair hashing, inside a record", {"-c", "-d", "@"}, kLong, kLong, "@", 1},
    {"short approximate, delimiter inserted", {"-c", "-1", "-d", "@"}, "xyzwvu", "xy@zwvu", "@", 0},
    {"short approximate, inside a record", {"-c", "-1", "-d", "@"}, "xyzwvu", "xyzQwvu", "@", 1},
    {"short approximate, newline inserted", {"-c", "-1"}, "xyzwvu", "xy\nzwvu", "\n", 0},
    // "@@@" holds two delimiters "@@": the match "yzw@" would end in the first.
    {"short approximate, ending in an overlapping delimiter", {"-c", "-1", "-d", "@@"}, "xyzw@", "yzw@@@zwvu", "@@", 0},
    {"short approximate, between overlapping delimiters", {"-c", "-1", "-d", "@@"}, "xyzwvu", "@@@xyzQwvu@@@", "@@",
     1},
    {"long approximate, ending in an overlapping delimiter", {"-c", "-1", "-d", "@@"}, kLong + "@",
     kLong.substr(1) + "@@@", "@@", 0},
    {"long approximate, delimiter inserted", {"-c", "-1", "-d", "@"}, kLong,
     kLong.substr(0, 10) + "@" + kLong.substr(10), "@", 0},
    {"long approximate, inside a record", {"-c", "-1", "-d", "@"}, kLong,
     kLong.substr(0, 10) + "Q" + kLong.substr(10), "@", 1},
    {"DNA approximate, delimiter inserted", {"-c", "-1", "-d", "@"}, kDna,
     kDna.substr(0, 10) + "@" + kDna.substr(10), "@", 0},
    {"bit-parallel, delimiter inside", {"-c", "-d", "@"}, "x[yY]@zw", "xy@zw", "@", 0},
    {"bit-parallel, inside a record", {"-c", "-d", "@"}, "x[yY]zw", "xyzw", "@", 1},
    {"bit-parallel approximate, delimiter inserted", {"-c", "-1", "-d", "@"}, "x[yY]zwvu", "xy@zwvu", "@", 0},
    {"bit-parallel approximate, newline inserted", {"-c", "-1"}, "x[yY]zwvu", "xy\nzwvu", "\n", 0},
    {"bit-parallel approximate, inside a record", {"-c", "-2"}, "x[yY]zwvu", "xyzQwv", "\n", 1},
    {"error costs, delimiter inserted", {"-c", "-2", "-I2", "-D3", "-S3", "-d", "@"}, "x[yY]zwvu", "xy@zwvu", "@", 0},
    {"regular expression, newline inside", {"-c"}, "xy(z|q)w", "xy\nzw", "\n", 0},
    {"regular expression, inside a line", {"-c"}, "xy(z|q)w", "xyzw", "\n", 1},
    {"approximate regular expression, newline inserted", {"-c", "-1"}, "xy(z|q)wvu", "xy\nzwvu", "\n", 0},
    {"long regular expression, inside a line", {"-c"}, "ab(c|z)def(g|q)*hijklmnopqrst",
     "abcdefhijklmnopqrst", "\n", 1},
    {"approximate long regular expression, newline inserted", {"-c", "-1"}, "ab(c|z)def(g|q)*hijklmnopqrst",
     "abcdefhijk\nlmnopqrst", "\n", 0},
    {"error costs, inside a record", {"-c", "-2", "-I2", "-D3", "-S3", "-d", "@"}, "x[yY]zwvu", "xyzwQvu", "@", 1},
    {"bit-parallel, closing delimiter (-t)", {"-c", "-t", "-d", "@"}, "x[yY]zw@", "xyzw@", "@", 1},
    // The coded engines' state starts at a record's delimiter and ends with the next one, so a
    // match may hold the delimiter at either end (with -t too), never one inside it.
    {"bit-parallel, ending with the next delimiter", {"-c", "-d", "@"}, "x[yY]zw@", "xyzw@", "@", 1},
    {"bit-parallel, previous closing delimiter (-t)", {"-c", "-t", "-d", "@"}, "@x[yY]zw", "@xyzw", "@", 1},
    {"bit-parallel approximate, ending with the next delimiter", {"-c", "-1", "-d", "@"}, "x[yY]zwvu@", "xyzwQvu@",
     "@", 1},
    {"multi-pattern, delimiter inside", {"-c", "-d", "@", "-m", "xy@zw\nvvvv"}, "", "xy@zw", "@", 0},
    {"multi-pattern, two-byte delimiter inside", {"-c", "-d", "@#", "-m", "xy@#zw\nvvvv"}, "", "xy@#zw", "@#", 0},
    {"multi-pattern, ending in the next delimiter", {"-c", "-d", "@#", "-m", "xy@\nvvvv"}, "", "xy@#zw", "@#", 0},
    {"multi-pattern, record's own delimiter", {"-c", "-d", "@#", "-m", "@#zw\nvvvv"}, "", "xy@#zw", "@#", 1},
    {"multi-pattern, closing delimiter (-t)", {"-c", "-t", "-d", "@#", "-m", "xy@#\nvvvv"}, "", "xy@#zw", "@#", 1},
    {"multi-pattern, previous closing delimiter (-t)", {"-c", "-t", "-d", "@#", "-m", "#zw\nvvvv"}, "", "xy@#zw",
     "@#", 0},
    {"multi-pattern, inside a record", {"-c", "-d", "@", "-m", "xyzw\nvvvv"}, "", "xyzw", "@", 1},
    // Every occurrence of a delimiter that overlaps itself begins a record: "@@@" holds two.
    {"multi-pattern, ending in an overlapping delimiter", {"-c", "-d", "@@", "-m", "xa@\nvvvv"}, "", "xa@@@zw", "@@", 0},
    {"multi-pattern, between overlapping delimiters", {"-c", "-d", "@@", "-m", "@xa\nvvvv"}, "", "@@xa@@@zw", "@@", 1},
    {"Boyer-Moore, ending in an overlapping delimiter", {"-c", "-d", "@@"}, "xa@", "xa@@@zw", "@@", 0},
    {"multi-pattern, -x", {"-c", "-x", "-m", "xyzw\nvvvv"}, "", "\nxyzw\n", "\n", 1},
    {"multi-pattern, anchored", {"-c", "-m", "^xyzw$\nvvvv"}, "", "\nxyzw\n", "\n", 1},
    {"AND/OR term holding a newline, across lines", {"-c"}, "xy\nzw,vvvv", "xy\nzw", "\n", 0},
    {"AND/OR term holding a newline, inside a record", {"-c", "-d", "@"}, "xy\nzw,vvvv", "xy\nzw", "@", 1},
    {"AND/OR terms, delimiter between them", {"-c", "-d", "@"}, "xy;zw", "xy@zw", "@", 0},
    {"AND/OR terms, in one record", {"-c", "-d", "@"}, "xy;zw", "xyQzw", "@", 1},
};

}  // namespace

TEST(BlockEdges, AMatchLiesWithinOneRecordInFilesAsInMemory) {
    ScratchFile scratch;
    for (const Case &c : cases) {
        for (int block : {32768, 49152}) {
            for (int shift = -static_cast<int>(c.fragment.size()) - 2; shift <= 2; ++shift) {
                // Records of 40 bytes of filler, the fragment planted so that it ends shift bytes
                // behind the block boundary, then a few more records.
                std::string text;
                const size_t at = static_cast<size_t>(block + shift) - c.fragment.size();
                while (text.size() + 40 < at) text += std::string(39, 'q') + c.delimiter;
                text.resize(at, 'q');
                text += c.fragment;
                for (int k = 0; k < 3; ++k) text += std::string(c.delimiter) + std::string(30, 'q');
                text += "\n";
                SCOPED_TRACE(testing::Message() << c.engine << ", block " << block << ", shift " << shift);
                EXPECT_EQ(searched_alike(scratch, c.options, c.pattern, text), std::to_string(c.count) + "\n");
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// The last record needs no delimiter behind it, and the engines put a copy of the delimiter behind
// the input to close it: that copy must not complete the first bytes of a delimiter at the very
// end of the text into one, as if a match that ends there ran into another record ("xa@" at the
// end, with the copy of "@@" behind it).
TEST(BlockEdges, ADelimiterCutShortByTheEndOfTheInputPartsNothing) {
    const EdgeCase end_cases[] = {
        {"Boyer-Moore", {"-c", "-d", "@@"}, "xa@"},
        {"pair hashing", {"-c", "-d", "@@"}, kLong + "@"},
        {"short approximate", {"-c", "-1", "-d", "@@"}, "xyza@"},
        {"bit-parallel", {"-c", "-d", "@@"}, "x[a]@"},
        {"bit-parallel approximate", {"-c", "-1", "-d", "@@"}, "xyz[a]@"},
        {"multi-pattern", {"-c", "-d", "@@", "-m", "xa@\nvvvv"}, ""},
    };
    ScratchFile scratch;
    for (const EdgeCase &c : end_cases) {
        const std::string tail = c.engine == std::string("pair hashing") ? kLong + "@" : "xyzxa@";
        for (const std::string &text : {"qq@@" + tail, "qq@@" + tail + "\n", std::string(40000, 'q') + "@@" + tail}) {
            SCOPED_TRACE(testing::Message() << c.engine << ", " << text.size() << " bytes");
            EXPECT_EQ(searched_alike(scratch, c.options, c.pattern, text), "1\n");
        }
    }
}

// In front of the input the engines put a copy of the delimiter (so that a pattern may begin with
// one at the text's start); with -t and a delimiter that overlaps itself, that copy and the text's
// first byte must not make a delimiter that a match at the start of the input would span.
TEST(BlockEdges, TheBoundaryInFrontOfTheInputPartsNothing) {
    const EdgeCase start_cases[] = {
        {"Boyer-Moore", {"-c", "-t", "-d", "@@"}, "@xa"},
        {"multi-pattern", {"-c", "-t", "-d", "@@", "-m", "@xa\nvvvv"}, ""},
        {"bit-parallel", {"-c", "-t", "-d", "@@"}, "@x[a]"},
    };
    ScratchFile scratch;
    for (const EdgeCase &c : start_cases) {
        for (const std::string &text : {std::string("@xa"), std::string("@xaqq@@q\n"), "@xa" + std::string(40000, 'q') + "@@q"}) {
            SCOPED_TRACE(testing::Message() << c.engine << ", " << text.size() << " bytes");
            EXPECT_EQ(searched_alike(scratch, c.options, c.pattern, text), "1\n");
        }
    }
}
