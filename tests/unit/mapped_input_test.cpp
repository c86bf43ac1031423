// A file searched where it lies (engines/mapped_input.cpp) gives what the same file read block by
// block gives: every engine family that maps (the plain-pattern engines, the shift-and search,
// the regex scan, the UTF-8 runner) and the ones that read beside them, on random texts and
// options, with windows of a few bytes to a few KiB, so that windows end inside records, records
// are longer than windows, and a file holds many windows. Several files go to worker processes.
// Then the faults: a file that shrinks while it is searched (before a window is taken, and in the
// middle of one, which raises SIGBUS) ends with its last complete record and a message, and
// writes no byte it lost (cut right after a window was taken, and right after a record was
// written); a file that grows is searched to its new end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/mapped_input.h"
#include "quarn.h"
#include "unit/library_words.h"

namespace {

struct Scratch {
    std::string name;
    explicit Scratch(const std::string &text) {
        char path[] = "/tmp/quarn_mapped_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        name = path;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
    }
    ~Scratch() { unlink(name.c_str()); }
};

struct Result {
    int status;
    std::string out, err;
    bool operator==(const Result &o) const { return status == o.status && out == o.out && err == o.err; }
};

std::ostream &operator<<(std::ostream &os, const Result &r) {
    return os << "status " << r.status << ":\n" << r.out << "\nstandard error:\n" << r.err;
}

// The options (blank-separated words), the pattern and the files, searched with output to a
// stream (so that two files or more go to worker processes); what it writes to standard error is
// kept unless the caller captures it.
Result search_into(const std::string &options, const std::string &pattern, const std::vector<std::string> &files) {
    auto words = words_of(options, pattern);
    for (const auto &f : files) words.push_back(f);
    auto argv = argv_of(words);
    FILE *out = std::tmpfile();
    EXITONERROR = 0;
    const int status = filequarn(static_cast<int>(words.size()), argv.data(), 0, out);
    return {status, read_back_and_close(out), ""};
}

Result search(const std::string &options, const std::string &pattern, const std::vector<std::string> &files) {
    testing::internal::CaptureStderr();
    Result r = search_into(options, pattern, files);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

Result read_through(const std::string &options, const std::string &pattern, const std::vector<std::string> &files) {
    mapped_threshold = LLONG_MAX;
    return search(options, pattern, files);
}

Result mapped(const std::string &options, const std::string &pattern, const std::vector<std::string> &files,
              long long window) {
    mapped_threshold = 1;
    mapped_window = window;
    utf8_run_maps = true;
    Result r = search(options, pattern, files);
    mapped_threshold = LLONG_MAX;
    utf8_run_maps = false;
    return r;
}

std::string pick(std::mt19937 &rng, const std::vector<std::string> &from) { return from[rng() % from.size()]; }

// Lines of a few words from a small alphabet; now and then a long line (longer than most windows),
// an empty line, a delimiter of the -d cases, or a last line without its newline.
std::string random_text(std::mt19937 &rng, const std::vector<std::string> &pieces, size_t size) {
    std::string t;
    while (t.size() < size) {
        const int kind = static_cast<int>(rng() % 20);
        const size_t words = kind == 0 ? 200 + rng() % 2000 : kind == 1 ? 0 : 1 + rng() % 12;
        for (size_t w = 0; w < words; w++) t += pick(rng, pieces);
        t += "\n";
    }
    if (rng() % 3 == 0) t.pop_back();
    return t;
}

const std::vector<std::string> kBytePieces = {"a", "b", "c", "ab", "abc", "cab", "ba", " ", " ", "x", "@", "@@",
                                              "@#", "#@", "$", "A", "B", "c.a", "\t", "bb", "\n"};
const std::vector<long long> kWindows = {1, 2, 3, 7, 64, 100, 1000, 4096, 5000};

struct Family {
    const char *name;
    std::vector<std::string> patterns;
    std::vector<std::string> options;
};

const Family kFamilies[] = {
    {"plain",
     {"a", "ab", "abc", "cab", "ba", "bab", "b a", "abcabcabcabcabcabcabcab", "c a b", "bb", "@a"},
     {"-c", "-l", "-v", "-b", "-q", "-w", "-x", "-i", "-1", "-2", "-d @", "-d @@", "-d @ -t", "-d $$", "-d @#",
      "-d @# -t", "-L2", "-L1", "-G", "-h", "-u", "-z"}},
    {"shift-and",
     {"a[bc]", "a#c", "[ab]c", "c[a-c]b", "a[^b]", "ab;ca", "b,ca", "<ab>c", "^ab", "ab$", "a[bc]#a"},
     {"-c", "-l", "-v", "-n", "-b", "-q", "-w", "-x", "-i", "-d @", "-d @@", "-d @ -t", "-d @#", "-d @# -t", "-L2",
      "-G", "-s", "-B", "-1", "-u", "-p"}},
    {"regex",
     {"a*b|c", "(ab)*c|ba", "a|bc", "b(a|c)*b", "(a|b)c*a", "ca|b.a", "^a|c$"},
     {"-c", "-l", "-v", "-n", "-b", "-q", "-i", "-1", "-2", "-w", "-x", "-L2", "-G", "-u"}},
    {"pattern set",
     {"ab;c", "ab,ca", "{a,b};c", "abc,b"},
     {"-c", "-l", "-v", "-b", "-w", "-x", "-i", "-L2", "-G", "-d @"}},
};

// Up to three options of the family, at random.
std::string random_options(std::mt19937 &rng, const std::vector<std::string> &options) {
    std::string words;
    const int count = static_cast<int>(rng() % 4);
    for (int k = 0; k < count; k++) words += (words.empty() ? "" : " ") + pick(rng, options);
    return words;
}

}  // namespace

TEST(MappedInput, EveryFamilyAsRead) {
    std::mt19937 rng(20261226);
    for (const Family &family : kFamilies) {
        for (int round = 0; round < 120; round++) {
            Scratch file(random_text(rng, kBytePieces, 200 + rng() % 12000));
            const std::string options = random_options(rng, family.options);
            const std::string pattern = pick(rng, family.patterns);
            const long long window = kWindows[rng() % kWindows.size()];
            const Result want = read_through(options, pattern, {file.name});
            ASSERT_EQ(want, mapped(options, pattern, {file.name}, window))
                << family.name << ": quarn " << options << " -e '" << pattern << "' (window " << window << ")";
        }
    }
}

// A first window shorter than the delimiter still sees that the text begins with one.
TEST(MappedInput, TextThatBeginsWithTheDelimiter) {
    Scratch file("@#ab x@#ab\nc@#b ab@#\n");
    for (const char *options : {"-d @#", "-d @# -t", "-d @# -t -w", "-d @# -n", "-d @# -v"})
        for (const char *pattern : {"ab", "^ab", "a[b]", "b#"})
            for (long long window : {1, 2, 3})
                ASSERT_EQ(read_through(options, pattern, {file.name}), mapped(options, pattern, {file.name}, window))
                    << "quarn " << options << " -e '" << pattern << "' (window " << window << ")";
}

// The approximate plain engines are handed -d records one at a time, each with the engine's tail
// written behind it; records written one after another come from copies of the mapping, which
// must hold the file's bytes, never that tail.
TEST(MappedInput, RecordsWrittenOneAfterAnotherAsRead) {
    std::mt19937 rng(7);
    for (int round = 0; round < 6; round++) {
        Scratch file(random_text(rng, kBytePieces, 30000));
        for (const char *options : {"-d @ -t -1", "-d @ -t -2 -b", "-d @# -1", "-d @# -t -1 -q", "-1 -v", "-2 -n"})
            for (long long window : {100LL, 5000LL, 20000LL})
                ASSERT_EQ(read_through(options, "abc", {file.name}), mapped(options, "abc", {file.name}, window))
                    << "quarn " << options << " -e abc (window " << window << ")";
    }
}

TEST(MappedInput, SeveralFilesInWorkers) {
    std::mt19937 rng(11);
    for (int round = 0; round < 16; round++) {
        std::vector<std::unique_ptr<Scratch>> files;
        std::vector<std::string> names;
        for (int k = 0; k < 3; k++) {
            files.push_back(std::make_unique<Scratch>(random_text(rng, kBytePieces, 100 + rng() % 20000)));
            names.push_back(files.back()->name);
        }
        const Family &family = kFamilies[round % 3];
        const std::string options = "-j2 " + random_options(rng, family.options);
        const std::string pattern = pick(rng, family.patterns);
        const long long window = kWindows[rng() % kWindows.size()];
        ASSERT_EQ(read_through(options, pattern, names), mapped(options, pattern, names, window))
            << family.name << ": quarn " << options << " -e '" << pattern << "' (window " << window << ")";
    }
}

TEST(MappedInput, Utf8AsRead) {
    const std::vector<std::string> pieces = {"é", "É", "ж", "Ж", "σ", "ς", "Σ", "中", "e\xcc\x81", "\xff",
                                             "caf", "café", "école", " ", " ", "a", "b", "x", "-"};
    const std::vector<std::string> patterns = {"é", "ÉCOLE", "caf[ée]", "ж", "σ", "écolé", "a;é", "Éc|af"};
    const std::vector<std::string> options = {"-i", "-w", "-n", "-b", "-q", "-c", "-v", "-1", "-x", "-ia", "-l"};
    std::mt19937 rng(5);
    for (int round = 0; round < 60; round++) {
        // Now and then longer than a chunk of the UTF-8 runner (256 KiB), so that chunks are cut.
        const size_t size = round % 10 == 0 ? 300000 + rng() % 300000 : 100 + rng() % 20000;
        Scratch file(random_text(rng, pieces, size));
        const std::string opts = "-CPUTF8 " + random_options(rng, options);
        const std::string pattern = pick(rng, patterns);
        const long long window = round % 10 == 0 ? 65536 : kWindows[rng() % kWindows.size()];
        ASSERT_EQ(read_through(opts, pattern, {file.name}), mapped(opts, pattern, {file.name}, window))
            << "quarn " << opts << " -e '" << pattern << "' (window " << window << ")";
    }
}

namespace {

// What the hook does to the file being searched, at the window that begins at `at`.
std::string hook_file;
long long hook_at = -1;
long long hook_size = -1;        // truncate to this size, or
std::string hook_append;         // append these bytes

void change_file(long long offset) {
    if (offset < hook_at) return;
    hook_at = LLONG_MAX;
    if (hook_size >= 0) {
        ASSERT_EQ(truncate(hook_file.c_str(), hook_size), 0);
    } else {
        const int fd = open(hook_file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, hook_append.data(), hook_append.size()), static_cast<ssize_t>(hook_append.size()));
        close(fd);
    }
}

// Lines "line N: ..." of which every third holds "needle"; about `size` bytes.
std::string numbered_lines(size_t size) {
    std::string t;
    for (int n = 0; t.size() < size; n++) t += "line " + std::to_string(n) + (n % 3 == 0 ? " needle" : " hay") + "\n";
    return t;
}

}  // namespace

struct Case {
    const char *options;
    const char *pattern;
};

// One case of each mapped engine family: plain, shift-and, regex, UTF-8 codes.
const Case kShrinkCases[] = {{"", "needle"},        {"-v", "needle"},      {"-c", "hay"},
                             {"-n", "needle"},      {"-n", "e[a-z]d"},     {"-b", "a|e"},
                             {"-CPUTF8 -i", "NÉEDLE"}, {"-CPUTF8 -i -n", "NEEDLE"}};

// The file shrinks while the third window (of 4096 bytes) is searched, to `size`: a new end still
// ahead is the end a read would find. One inside the bytes taken ends the input with a complete
// record: the last one before the new end, or one after it whose page the search had already
// copied (it wrote a sentinel there), up to the last one of the window; but nothing further.
TEST(MappedInput, ShrinkAheadIsTheNewEndShrinkBehindEndsWithACompleteRecord) {
    const long long window = 4096;
    const std::string text = numbered_lines(100000);
    auto lines_to = [&](long long end) { return text.substr(0, text.rfind('\n', static_cast<size_t>(end) - 1) + 1); };
    for (long long size : {3 * window, 5 * window + 100, 2 * window + 1000})
        for (const Case &c : kShrinkCases) {
            Scratch file(text);
            hook_file = file.name;
            hook_at = 2 * window;
            hook_size = size;
            mapped_test_hook = change_file;
            Result got = mapped(c.options, c.pattern, {file.name}, window);
            mapped_test_hook = nullptr;
            const std::string what = std::string(c.options) + " " + c.pattern + " (to " + std::to_string(size) + ")";
            EXPECT_EQ(got.err, "quarn: " + file.name + ": file shrank while it was searched\n") << what;
            got.err.clear();
            if (size >= 3 * window) {
                Scratch searched(text.substr(0, static_cast<size_t>(size)));
                EXPECT_EQ(read_through(c.options, c.pattern, {searched.name}), got) << what;
                continue;
            }
            Scratch least(lines_to(size)), most(lines_to(3 * window));
            const Result low = read_through(c.options, c.pattern, {least.name});
            const Result high = read_through(c.options, c.pattern, {most.name});
            EXPECT_LE(low.status, got.status) << what;
            EXPECT_LE(got.status, high.status) << what;
            if (std::strchr(c.options, 'c') == nullptr) {
                EXPECT_EQ(got.out.compare(0, low.out.size(), low.out), 0) << what;
                EXPECT_EQ(high.out.compare(0, got.out.size(), got.out), 0) << what;
            }
        }
}

TEST(MappedInput, ShrinkInsideAWindowDoesNotCrash) {
    const long long window = 65536;
    // Truncated to nothing while the second window is searched: its pages are gone, the engine's
    // reading raises SIGBUS and finds zeros. The window is the file's last or not.
    for (size_t size : {200000, 100000})
    for (const Case &c : kShrinkCases) {
        const std::string text = numbered_lines(size);
        Scratch file(text);
        hook_file = file.name;
        hook_at = window;
        hook_size = 0;
        mapped_test_hook = change_file;
        const Result got = mapped(c.options, c.pattern, {file.name}, window);
        mapped_test_hook = nullptr;
        EXPECT_EQ(got.err, "quarn: " + file.name + ": file shrank while it was searched\n") << c.options;
        // No record past the two windows is selected.
        Scratch prefix(text.substr(0, static_cast<size_t>(2 * window)));
        EXPECT_GE(got.status, 0);
        EXPECT_LE(got.status, read_through(c.options, c.pattern, {prefix.name}).status) << c.options;
    }
}

TEST(MappedInput, GrowthIsSearchedToTheNewEnd) {
    const std::string text = numbered_lines(50000);
    const std::string more = "needle at the end\nand one without a newline needle";
    for (const Case &c : kShrinkCases) {
        Scratch file(text);
        hook_file = file.name;
        hook_at = 4096;
        hook_size = -1;
        hook_append = more;
        mapped_test_hook = change_file;
        const Result got = mapped(c.options, c.pattern, {file.name}, 4096);
        mapped_test_hook = nullptr;
        EXPECT_EQ(read_through(c.options, c.pattern, {file.name}), got) << c.options << " " << c.pattern;
    }
}

// Cut while a window is searched (the hook truncates the file right after the window was handed
// out), the file's lost pages read as zeros; the search must end with the last complete record
// the file held: every record that ended before the cut (or before the window, when the cut lies
// behind it), none after, no byte that was not in the file. Windows of 16 pages, the cut behind
// the window, in its first page, in its middle, in its last page, and at 0; every family that
// maps, with -v (which selects the zeros if anything does) and -c.
TEST(MappedInput, CutUnderAWindowEndsWithTheLastCompleteRecord) {
    const long long window = 65536;
    const long long from = 3 * window;
    const std::string text = numbered_lines(600000);
    auto lines_to = [&](long long end) { return text.substr(0, text.rfind('\n', static_cast<size_t>(end) - 1) + 1); };
    const Case cases[] = {{"", "needle"},    {"-v", "needle"},   {"-c -v", "hay"},      {"-v -1", "needle"},
                          {"-n", "needle"},  {"-v", "e[a-z]d"},  {"-v -n", "needle"},   {"-b", "a|e"},
                          {"-v", "(a|e)d"},  {"-v", "line 1234567 needle x"}, {"-v -2", "line 12345 needle"}};
    for (long long cut : {from - 10000, from + 3, from + 30000, from + window - 50, 0LL})
        for (const Case &c : cases) {
            Scratch file(text);
            hook_file = file.name;
            hook_at = from;
            hook_size = cut;
            mapped_test_hook = change_file;
            Result got = mapped(c.options, c.pattern, {file.name}, window);
            mapped_test_hook = nullptr;
            const std::string what = std::string(c.options) + " " + c.pattern + " (cut at " + std::to_string(cut) + ")";
            EXPECT_EQ(got.err, "quarn: " + file.name + ": file shrank while it was searched\n") << what;
            got.err.clear();
            EXPECT_EQ(got.out.find('\0'), std::string::npos) << what;
            Scratch held(lines_to(std::max(cut, from)));
            const Result want = read_through(c.options, c.pattern, {held.name});
            EXPECT_EQ(want.status, got.status) << what;
            const auto differ = std::mismatch(want.out.begin(), want.out.end(), got.out.begin(), got.out.end());
            EXPECT_TRUE(want.out == got.out) << what << ": " << want.out.size() << " bytes written by the read, "
                                             << got.out.size() << " mapped, first difference at "
                                             << (differ.first - want.out.begin());
        }
}

namespace {

// An output stream that cuts the file being searched right after it was handed the record
// `cut_at` (unbuffered: one write for each piece the engine writes), so in the middle of a
// window's pass, after the engine placed its sentinels, where a cut in take() cannot reach.
struct CuttingStream {
    std::string written;
    std::string cut_at;
    bool cut = false;
};

ssize_t cutting_write(void *cookie, const char *bytes, size_t n) {
    auto *s = static_cast<CuttingStream *>(cookie);
    s->written.append(bytes, n);
    if (!s->cut && std::string(bytes, n) == s->cut_at) {
        s->cut = true;
        EXPECT_EQ(truncate(hook_file.c_str(), hook_size), 0);
    }
    return static_cast<ssize_t>(n);
}

}  // namespace

// The file cut in the middle of a window's pass, while a record is written (the stream cuts it
// when it is handed the record's bytes). Behind the search (to nothing, or a few pages back): the
// output ends with that record, written whole. Ahead of it in the same window, where the engine
// runs on into the lost pages (their zeros, and its own sentinels put back, so that it stops at
// the window's end): the output is what the read gives of the records the file still holds whole.
// In a later window, whose window then ends there: what the read gives of the file as it now is
// (its last line without a newline, as a read finds it).
TEST(MappedInput, CutWhileAWindowIsSearchedWritesOnlyWhatTheFileHolds) {
    const long long window = 65536;
    const std::string text = numbered_lines(600000);
    const std::string record = "line 9001 hay\n", matched = "line 9000 needle\n";
    auto lines_to = [&](long long end) { return text.substr(0, text.rfind('\n', static_cast<size_t>(end) - 1) + 1); };
    const Case cases[] = {{"", "needle"},  {"-v", "needle"},  {"-v -1", "needle"}, {"-n", "needle"},
                          {"-v", "e[a-z]d"}, {"-v -n", "needle"}, {"-b", "a|e"},   {"-v", "(a|e)d"},
                          {"-v", "line 1234567 needle x"},   {"-v -2", "line 12345 needle"}};
    Scratch whole(text);
    for (long long ahead : {-LLONG_MAX, -5000LL, 1LL, 100LL, 20000LL, window})
        for (const Case &c : cases) {
            Scratch file(text);
            const bool inverse = std::strchr(c.options, 'v') != nullptr || c.pattern == std::string("a|e");
            CuttingStream sink;
            sink.cut_at = inverse ? record : matched;
            const long long at = static_cast<long long>(text.find(sink.cut_at) + sink.cut_at.size());
            const long long cut = std::max(0LL, at + ahead);
            const bool same_window = cut / window == at / window;
            hook_file = file.name;
            hook_size = cut;
            cookie_io_functions_t io{};
            io.write = cutting_write;
            FILE *out = fopencookie(&sink, "w", io);
            ASSERT_NE(out, nullptr);
            setvbuf(out, nullptr, _IONBF, 0);
            mapped_threshold = 1;
            mapped_window = window;
            auto words = words_of(c.options, c.pattern);
            words.push_back(file.name);
            auto argv = argv_of(words);
            EXITONERROR = 0;
            testing::internal::CaptureStderr();
            const int status = filequarn(static_cast<int>(words.size()), argv.data(), 0, out);
            const std::string err = testing::internal::GetCapturedStderr();
            mapped_threshold = LLONG_MAX;
            std::fclose(out);
            const std::string what = std::string(c.options) + " " + c.pattern + " (cut to " + std::to_string(cut) + ")";
            ASSERT_TRUE(sink.cut) << what;
            EXPECT_EQ(err, "quarn: " + file.name + ": file shrank while it was searched\n") << what;
            Scratch held(cut < at ? std::string() : same_window ? lines_to(cut) : text.substr(0, static_cast<size_t>(cut)));
            Result want = read_through(c.options, c.pattern, {cut < at ? whole.name : held.name});
            if (cut < at) {
                // All that was written up to the record at the cut, and nothing after it.
                const size_t written_to = want.out.find(sink.cut_at) + sink.cut_at.size();
                want.out.resize(written_to);
                want.status = static_cast<int>(std::count(want.out.begin(), want.out.end(), '\n'));
            }
            const auto differ = std::mismatch(want.out.begin(), want.out.end(), sink.written.begin(), sink.written.end());
            EXPECT_TRUE(want.out == sink.written)
                << what << ": " << want.out.size() << " bytes written by the read, " << sink.written.size()
                << " mapped; from the first difference: "
                << testing::PrintToString(sink.written.substr(static_cast<size_t>(differ.second - sink.written.begin()), 60));
            EXPECT_EQ(want.status, status) << what;
            // The engine's sentinels stay where it put them, so it touches no lost page past its
            // window (the lost ones in it read as zeros).
            EXPECT_LE(default_search().run.input.mapped.pages_replaced, window / sysconf(_SC_PAGESIZE) + 1) << what;
        }
}
