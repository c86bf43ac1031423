// Every engine hands each selected record to the record sink with its place in the input: the
// bytes of the record must stand in the input exactly at the offset the record gives (the UTF-8
// run and the span finder rely on that, and never search for a record's bytes). Each engine
// family, with -v and -d records, in memory over texts with records far longer than a block and a
// last record without its newline, and in UTF-8 mode (where the sink sees the input's own bytes).
// The sink also counts the records, which must be the count the search returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/state.h"
#include "output/record.h"
#include "quarn.h"
#include "unit/library_words.h"

namespace {

class CheckingSink : public RecordSink {
  public:
    const std::string *input = nullptr;
    int records = 0;
    std::vector<std::string> faults;

    int record(Search &, const Record &r) override {
        ++records;
        long n = r.length;
        // A last line without its newline may be handed on with one the engine added.
        const long long at = r.input_offset;
        if (at >= 0 && at + n == static_cast<long long>(input->size()) + 1 && n > 0 && r.text[n - 1] == '\n') n--;
        if (at < 0 || at + n > static_cast<long long>(input->size()) ||
            std::memcmp(input->data() + at, r.text, static_cast<size_t>(n)) != 0)
            faults.push_back("record " + std::to_string(records) + " at " + std::to_string(at) + ": '" +
                             std::string(reinterpret_cast<const char *>(r.text), static_cast<size_t>(r.length)).substr(0, 40) +
                             "'");
        return 0;
    }
    int input_listed(Search &) override { return 0; }
};

int search(const std::string &options, const std::string &pattern, const std::string &text, CheckingSink &sink) {
    auto words = words_of(options, pattern);
    auto argv = argv_of(words);
    std::vector<char> block(text.size() + QUARN_MEM_ROOM);
    std::memcpy(block.data(), text.data(), text.size());
    sink.input = &text;
    set_record_sink(default_search(), &sink);
    EXITONERROR = 0;
    std::vector<char> out(16);
    const int rc = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), block.data(),
                            static_cast<int>(out.size()), out.data());
    set_record_sink(default_search(), nullptr);
    return rc;
}

// Lines of words, some longer than a block, and a last line without its newline.
std::string text_of(std::mt19937 &rng, bool utf8) {
    static const char *words[] = {"colour", "color", "red", "abc", "the", "cafe", "magnolia", "xyz", "ab"};
    static const char *accented[] = {"caf\xc3\xa9", "\xd1\x8d\x7a", "\xc3\xa9z", "na\xc3\xafve"};
    std::string t;
    const int lines = 20 + static_cast<int>(rng() % 40);
    for (int l = 0; l < lines; l++) {
        const int n = rng() % 17 == 0 ? 12000 : static_cast<int>(rng() % 9);
        for (int w = 0; w < n; w++) {
            t += utf8 && rng() % 3 == 0 ? accented[rng() % 4] : words[rng() % 9];
            t += ' ';
        }
        if (rng() % 5 == 0) t += "@@";
        t += '\n';
    }
    t += utf8 ? "\xd1\x8dz colour" : "zz colour";
    return t;
}

struct Case {
    const char *options;
    const char *pattern;
};

// One command line for each engine family, and the options that change what a record is.
const Case kCases[] = {
    {"-V0", "colour"},                                  // Boyer-Moore
    {"-V0", "magnolia colour red abc the xyz"},         // pair hashing
    {"-V0 -1", "colour"},                               // short approximate
    {"-V0 -2", "magnolia colour red abc the"},          // long approximate
    {"-V0 -b", "col[o]ur"},                             // shift-and
    {"-V0 -n -1", "col[o]ur"},                          // approximate bit-parallel
    {"-V0 -2 -I2", "col[o]ur"},                         // costs
    {"-V0", "col(o|ou)r"},                              // regular expression
    {"-V0 -1", "(colour|magnolia|abc) (red|the)*"},     // long regular expression, errors
    {"-V0", "colour;red"},                              // pattern set from AND/OR
    {"-V0 -n", "colour;red"},                           // coded AND
    {"-V0 -v", "colour"},
    {"-V0 -v -1", "colour"},
    {"-V0 -v", "col[o]ur"},
    {"-V0 -v", "col(o|ou)r"},
    {"-V0 -v", "colour,red"},
    {"-V0 -d @@", "colour"},
    {"-V0 -d @@ -t", "col[o]ur"},
    {"-V0 -d @@", "red,abc"},
    {"-V0 -w", "colour"},
    {"-V0 -x -1", "red"},
};

TEST(RecordSink, EveryRecordStandsWhereItSaysInTheInput) {
    std::mt19937 rng(7);
    for (int round = 0; round < 6; round++) {
        const std::string text = text_of(rng, false);
        for (const Case &c : kCases) {
            CheckingSink sink;
            const int rc = search(c.options, c.pattern, text, sink);
            EXPECT_GE(rc, 0) << c.options << " " << c.pattern;
            EXPECT_EQ(rc, sink.records) << c.options << " " << c.pattern;
            for (const auto &f : sink.faults) ADD_FAILURE() << c.options << " " << c.pattern << ": " << f;
        }
    }
}

TEST(RecordSink, UTF8RecordsAreTheInputsOwnBytes) {
    std::mt19937 rng(11);
    for (int round = 0; round < 4; round++) {
        const std::string text = text_of(rng, true);
        for (const Case &c : kCases) {
            CheckingSink sink;
            const std::string options = std::string(c.options) + " -CPUTF8 -i";
            const int rc = search(options, c.pattern, text, sink);
            EXPECT_GE(rc, 0) << options << " " << c.pattern;
            for (const auto &f : sink.faults) ADD_FAILURE() << options << " " << c.pattern << ": " << f;
        }
    }
}

}  // namespace
