// The prefilter in front of the bit-parallel and regular-expression engines (prefilter.cpp): it
// finds the next place where one of the pattern's required pieces stands, and lets an engine at a
// record start pass over the records before that place. Private to src/engines.
#pragma once

#include <vector>

#include "pattern/required_literals.h"

// Whether the engines use a prefilter at all: a switch for the tests only, which clear it to
// compare the engines with and without one; nothing else changes it.
extern bool prefilter_enabled;

// A finder for a set of pieces.
class PieceFinder {
  public:
    // False when the pieces give the vector loop nothing to test; the finder is then unusable.
    // The anchors are chosen by how often their bytes stand in sample (some of the text to
    // search) when it is at least 4096 bytes long, else by a model of prose.
    bool prepare(const std::vector<Piece> &pieces, const unsigned char *sample = nullptr, long sample_len = 0);
    // The first s in [from, to) at which a piece stands wholly inside [from, to), else to.
    long find(const unsigned char *t, long from, long to) const;

  private:
    struct Anchor {
        int offset;                  // from the piece's start
        int members;                 // 1 to 8
        unsigned char member[8];
    };
    struct Entry {
        Piece sets;
        Anchor anchor[3];            // the rarest, the one least often beside it, perhaps a third
        int anchors;
    };
    std::vector<Entry> entries_;
    // For more pieces than the register loop takes: every piece is given a window of up to three
    // consecutive positions (the rarest three of it), lined up on the same three text bytes, and
    // one of eight buckets; nibble[k][0][x] and nibble[k][1][x] hold the buckets whose window
    // position k admits a byte with low, high nibble x.
    struct Windowed {
        int entry;
        int offset;   // of the window in the piece
    };
    unsigned char nibble_[3][2][16] = {};
    std::vector<Windowed> bucket_[8];
    int window_offset_most_ = 0;
    long find_bucketed(const unsigned char *t, long from, long to) const;
    bool piece_at(const Entry &e, const unsigned char *t, long s, long to) const;
    static void set_anchor(Anchor &a, const Piece &p, int offset);
    int longest_ = 0;
    bool small_ = false;   // at most four pieces, no anchor of more than two members
    bool two_ = false;     // some anchor has two members
    bool shared_ = false;  // two pieces or more, all with the same first anchor
    bool three_ = false;   // every piece of the register loop tests three anchors
    bool stands_at(const unsigned char *t, long s, long to) const;
};

// The prefilter of the pattern the bit-parallel engines have compiled (the masks and words in the
// global state), for the delimiter of dlen bytes and at most `errors` errors; null when there is
// nothing to require, or when skipping records could change the output (-v, a delimiter that is
// not one byte). Prepared once for a pattern and kept, in the search's scratch (InputScratch,
// core/input_state.h), while the compiled pattern stays the same.
// The pieces are chosen by how often they stand in sample, the first block of text, when it is long
// enough (only where the prefilter is prepared, for the first input that the pattern meets).
const PieceFinder *bitap_prefilter(int dlen, int errors, unsigned char *delimiter_byte,
                                   const unsigned char *sample, long sample_len);

// The same for a full regular expression of m positions; its records are lines.
const PieceFinder *regex_prefilter(int m, int errors, const unsigned char *sample, long sample_len);

// Passes over the records that hold no piece. Used at a record start, when the engine's state is
// the one every record starts from: records are judged one by one, so a record without a piece
// can be passed over whole, its delimiter counted so that record numbers stay right.
class RecordSkipper {
  public:
    RecordSkipper(const PieceFinder *finder, unsigned char delimiter) : finder_(finder), delimiter_(delimiter) {}
    bool on() const { return finder_ != nullptr; }
    // Forget the place found: the buffer has moved.
    void reset() { hit_ = -1; }
    // From the record start i: the start of the record that holds the next piece (or of the last
    // record that begins before limit), records increased by the delimiters passed: all of them
    // with -n, else one to eight of them (the engines then read of the number only whether a
    // record is the text's first). limit: one past the text in the buffer; nothing at or after it
    // is read.
    template <class Count>
    long next(const unsigned char *t, long i, long limit, Count &records) {
        long before = 0;
        const long r = advance(t, i, limit, before);
        records += static_cast<Count>(before);
        return r;
    }

  private:
    const PieceFinder *finder_;
    unsigned char delimiter_;
    long hit_ = -1;
    // Records stepped through and passed over so far: where most records hold a piece, finding
    // them costs more than it saves, and the prefilter stops for the rest of the input.
    long stepped_ = 0, passed_ = 0;
    long advance(const unsigned char *t, long i, long limit, long &delimiters);
};
