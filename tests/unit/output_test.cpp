// Record output: prefixes in their order and formats, the bounds of newline and -d records, and the
// caller's buffer, which is never written past its size and always keeps one byte free; and a
// search other than the default, which writes with its own settings and output state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/state.h"
#include "output/output.h"
#include "output/record.h"

namespace {

// Output into buf (size len, with guard bytes behind it) with default options and newline records.
struct Target {
    std::vector<char> store;
    int len;
    explicit Target(int n) : store(static_cast<size_t>(n) + 64, '#'), len(n) {
        quarn_finalfp = nullptr;
        quarn_outbuffer = store.data();
        quarn_outlen = n;
        quarn_outpointer = 0;
    }
    std::string text() const { return std::string(store.data(), static_cast<size_t>(quarn_outpointer)); }
    bool guard_intact() const {
        for (size_t k = static_cast<size_t>(len); k < store.size(); k++)
            if (store[k] != '#') return false;
        return true;
    }
};

void reset_options() {
    COUNT = SILENT = FNAME = POST_FILTER = LINENUM = BYTECOUNT = PRINTOFFSET = 0;
    PRINTRECORD = 1;
    OUTTAIL = DELIMITER = EATFIRST = 0;
    FIRSTOUTPUT = 0;
    NEW_FILE = 1;
    D_pattern[0] = '\n';
    D_pattern[1] = '\0';
    D_length = 1;
    num_of_matched = 0;
    std::strcpy(CurrentFileName, "f.txt");
    CurrentByteOffset = 9;
}

// The text as an engine holds it: the boundary in front, then two lines.
unsigned char text[] = "\nabc\ndef\n";

}  // namespace

TEST(Output, PrefixesInOrderForNewlineRecords) {
    struct Case {
        const char *name;
        void (*set)();
        int start, end, recno;
        const char *want;
    } cases[] = {
        {"plain first line", [] {}, 0, 3, 2, "abc\n"},
        {"plain second line", [] {}, 4, 7, 3, "def\n"},
        {"file name", [] { FNAME = 1; }, 0, 3, 2, "f.txt: abc\n"},
        {"name, number, offset", [] { FNAME = LINENUM = BYTECOUNT = 1; }, 4, 7, 3, "f.txt: 2: 8= def\n"},
        {"-O puts the name on its own line", [] { FNAME = POST_FILTER = 1; }, 0, 3, 2, "\nf.txt:\nabc\n"},
        {"-q on a line before the record", [] { PRINTOFFSET = 1; }, 4, 7, 3, "@6{3}\ndef\n"},
        {"-u -n writes the number alone", [] { PRINTRECORD = 0; LINENUM = 1; }, 0, 3, 2, "1: \n"},
        {"-u alone writes nothing", [] { PRINTRECORD = 0; }, 0, 3, 2, ""},
    };
    for (const Case &c : cases) {
        reset_options();
        c.set();
        Target t(100);
        EXPECT_EQ(output(default_search(), text, c.start, c.end, c.recno, 0), 0) << c.name;
        EXPECT_EQ(t.text(), c.want) << c.name;
        EXPECT_EQ(num_of_matched, 1) << c.name;
    }
}

TEST(Output, CountedButNotWrittenWithCountOrSilentOrEmptyBounds) {
    for (int *flag : {&COUNT, &SILENT}) {
        reset_options();
        *flag = 1;
        Target t(100);
        EXPECT_EQ(output(default_search(), text, 0, 3, 2, 0), 0);
        EXPECT_EQ(quarn_outpointer, 0);
        EXPECT_EQ(num_of_matched, 1);
    }
    reset_options();
    Target t(100);
    EXPECT_EQ(output(default_search(), text, 3, 2, 2, 0), 0);  // end before start: nothing at all
    EXPECT_EQ(num_of_matched, 0);
}

TEST(Output, EmptyLinesBeforePrefixesAndTheFirstNewlineOwed) {
    unsigned char rec[] = "x\n\n\nabc\n";
    reset_options();
    D_pattern[0] = ';';  // a record that keeps its leading newlines: no newline trimming
    FNAME = 1;
    FIRSTOUTPUT = 1;
    Target t(100);
    EXPECT_EQ(output(default_search(), rec, 1, 7, 2, 0), 0);
    EXPECT_EQ(EATFIRST, 1);
    EXPECT_EQ(FIRSTOUTPUT, 0);
    EXPECT_EQ(t.text(), "\n\nf.txt: abc\n");  // one of the three newlines eaten
}

TEST(Output, DelimitedRecordNumbersCountTheBoundary) {
    reset_options();
    DELIMITER = 1;
    LINENUM = 1;
    Target t(100);
    EXPECT_EQ(output(default_search(), text, 1, 3, 2, 0), 0);
    EXPECT_EQ(t.text(), "2: abc");
}

TEST(Output, BufferKeepsOneByteFreeAndReportsOverflow) {
    // "abc\n" is 4 bytes: a buffer of 4 cannot take it, one of 5 can.
    reset_options();
    {
        Target t(4);
        testing::internal::CaptureStderr();
        EXPECT_EQ(output(default_search(), text, 0, 3, 2, 0), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Output buffer overflow after 0 bytes @ output.cpp:", 0), 0u) << err;
        EXPECT_EQ(quarn_outpointer, 0);
        EXPECT_TRUE(t.guard_intact());
    }
    reset_options();
    {
        Target t(5);
        EXPECT_EQ(output(default_search(), text, 0, 3, 2, 0), 0);
        EXPECT_EQ(t.text(), "abc\n");
        // The second record does not fit: the first stays, the count names the bytes before it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(output(default_search(), text, 4, 7, 3, 0), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Output buffer overflow after 4 bytes @ ", 0), 0u) << err;
        EXPECT_EQ(t.text(), "abc\n");
        EXPECT_EQ(num_of_matched, 2);
        EXPECT_TRUE(t.guard_intact());
    }
}

TEST(Output, PrefixesNeverPassTheBufferEnd) {
    // Every size from 0 up: each call either fits whole or fails, and never writes beyond the end.
    for (int n = 1; n < 24; n++) {
        reset_options();
        FNAME = LINENUM = BYTECOUNT = 1;
        Target t(n);
        testing::internal::CaptureStderr();
        int r = output(default_search(), text, 4, 7, 3, 0);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(t.guard_intact()) << n;
        EXPECT_LT(quarn_outpointer, n) << n;
        if (r == 0) {
            EXPECT_EQ(t.text(), "f.txt: 2: 8= def\n") << n;
        }
    }
}

// The prefixes are put together without printf: each form's numbers at their extremes, and file
// names on both sides of the length that is formatted instead, against printf's text.
TEST(Output, PrefixesWriteWhatPrintfWrites) {
    const long long values[] = {0, 9, 10, -1, -10, 2147483647LL, -2147483647LL - 1, 4294967297LL,
                                9223372036854775807LL, -9223372036854775807LL - 1};
    auto printed = [](const char *format, auto... v) {
        char text[200];
        std::snprintf(text, sizeof text, format, v...);
        return std::string(text);
    };
    const unsigned char record[] = "abc\n";
    for (long long v : values) {
        struct Case {
            PrefixForm form;
            int linenum, bytecount, printoffset, pattern;
            std::string want;
        } cases[] = {
            {PrefixForm::Line, 1, 1, 1, 0,
             printed("%d: %lld= @%lld{%d}\n", static_cast<int>(v), v, v, static_cast<int>(v))},
            {PrefixForm::Regex, 1, 1, 1, 0, printed("%d: %lld= @%lld{%lld} ", static_cast<int>(v), v, v, v)},
            {PrefixForm::PatternSet, 0, 1, 1, 7, printed("%d- %lld= @%lld{%ld} ", 7, v, v, static_cast<long>(v))},
            {PrefixForm::PlainExact, 0, 1, 0, 0, printed("%lld=", v)},  // into a caller's buffer
        };
        for (const Case &c : cases) {
            reset_options();
            LINENUM = c.linenum;
            BYTECOUNT = c.bytecount;
            PRINTOFFSET = c.printoffset;
            PRINTPATTERN = c.pattern > 0;
            Record r;
            r.form = c.form;
            r.text = record;
            r.length = 4;
            r.number = v;
            r.byte_offset = r.range_offset = r.range_length = v;
            r.pattern = c.pattern;
            Target t(400);
            EXPECT_EQ(print_sink().record(default_search(), r), 0);
            EXPECT_EQ(t.text(), c.want + "abc\n") << v << " form " << static_cast<int>(c.form);
        }
    }
    for (size_t length : {1, 508, 509, 510, 2000}) {
        reset_options();
        FNAME = 1;
        const std::string name(length, 'n');
        std::strcpy(CurrentFileName, name.c_str());
        for (int post_filter : {0, 1}) {
            POST_FILTER = post_filter;
            NEW_FILE = 1;
            Target t(4000);
            EXPECT_EQ(output(default_search(), text, 0, 3, 2, 0), 0);
            EXPECT_EQ(t.text(), (post_filter ? "\n" + name + ":\n" : name + ": ") + "abc\n") << length;
        }
    }
}

TEST(FileOut, BannerAndWholeFileIntoTheBuffer) {
    const char *name = "file_out_test.txt";
    FILE *fp = std::fopen(name, "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("one\ntwo\n", fp);
    std::fclose(fp);
    reset_options();
    FNAME = 1;
    {
        Target t(100);
        EXPECT_EQ(file_out(default_search(), name), 0);
        std::string row(std::strlen(name), ':');
        EXPECT_EQ(t.text(), "\n" + row + "\n" + name + "\n" + row + "\none\ntwo\n");
    }
    {
        // Too small for the banner: the overflow failure.
        Target t(20);
        testing::internal::CaptureStderr();
        EXPECT_EQ(file_out(default_search(), name), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(t.guard_intact());
    }
    FNAME = 0;
    {
        // The copy is cut at the room left, one byte kept free.
        Target t(5);
        EXPECT_EQ(file_out(default_search(), name), 0);
        EXPECT_EQ(t.text(), "one\n");
        EXPECT_TRUE(t.guard_intact());
    }
    std::remove(name);
}

// A search other than the default writes with its own settings into its own buffer and keeps its
// own output state: neither search sees the other's prefixes, sink, open line or failed write.
TEST(Output, EachSearchWritesWithItsOwnSettingsAndState) {
    reset_options();
    Target t(100);
    Search &first = default_search();

    Settings settings;
    auto pattern = std::make_unique<CompiledPattern>();
    SearchState state;
    Search second{settings, *pattern, state};
    std::vector<char> store(100);
    char *buffer = store.data();
    int length = static_cast<int>(store.size()), written = 0;
    state.quarn_finalfp = nullptr;
    state.quarn_outbuffer = &buffer;
    state.quarn_outlen = &length;
    state.quarn_outpointer = &written;
    settings.LINENUM = 1;
    settings.DELIMITER = 1;
    pattern->D_pattern[0] = '\n';
    pattern->D_pattern[1] = '\0';
    pattern->D_length = 1;

    struct Counting : RecordSink {
        int records = 0;
        int record(Search &, const Record &) override { return ++records, 0; }
        int input_listed(Search &) override { return 0; }
    } counting;
    EXPECT_EQ(output(second, text, 1, 3, 2, 0), 0);
    set_record_sink(second, &counting);
    EXPECT_EQ(output(first, text, 4, 7, 3, 0), 0);
    EXPECT_EQ(output(second, text, 4, 7, 3, 0), 0);
    set_record_sink(second, nullptr);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(written)), "2: abc");
    EXPECT_EQ(t.text(), "def\n");
    EXPECT_EQ(counting.records, 1);
    EXPECT_EQ(state.num_of_matched, 2);
    EXPECT_EQ(num_of_matched, 1);
    EXPECT_TRUE(emit_line_open(second));
    EXPECT_FALSE(emit_line_open(first));

    testing::internal::CaptureStderr();
    EXPECT_EQ(emit_write_error(second, EPIPE), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(emit_write_failed(second));
    EXPECT_EQ(state.RUN_FAILED, 1);
    EXPECT_FALSE(emit_write_failed(first));
    EXPECT_EQ(EMIT_CHAR(second, 'x'), -1);
    EXPECT_EQ(EMIT_CHAR(first, 'x'), 0);
    EXPECT_EQ(t.text(), "def\nx");
}
