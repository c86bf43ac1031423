// The prefilter of the bit-parallel and regular-expression engines: instead of stepping the state
// words over every byte, an engine that stands at a record start asks where the next required
// piece (pattern/required_literals.cpp) stands, passes over the records before it whole and steps
// only through the record that holds it. A record's state starts afresh at its first byte and a
// record is judged by itself, so a record without a piece, which holds no match, can go unread.
//
// Why it is fast: the finder tests two positions of each piece, its rarest and the one least
// often beside it, for thirty-two consecutive places with a vector load and a compare per member
// (sixteen places where the processor lacks 32-byte vectors, as `wide_vectors` says), and compares a
// piece in full only where they agree. The positions are judged on the first block of text when
// there is one (byte counts, and for the second how often it agrees where the rarest stands:
// letters that follow each other in words stand together far more often than their shares say),
// else on a model of prose. Up to four pieces whose anchors have one or two members (literals,
// -i letters, the common alternations) take a loop of their own that keeps every vector in a
// register, tests sixty-four places a step, tests a first anchor that all pieces share once, and
// tries the places found without leaving it; where the sample shows the two anchors agreeing
// often (pieces of common letters), each piece there tests a third, which costs less than the
// places it rules out. More pieces, or anchors of more members, take a loop whose cost does not
// grow with them: each piece's rarest three consecutive positions are lined up on the same three
// text bytes, and two shuffles a byte look up which of eight buckets of pieces admit it. The
// delimiters of the records passed over are counted thirty-two at a time in byte lanes where -n
// shows their number (else only a few, backwards), and the record holding the place is found by a
// backward byte search. The pieces come from the masks the engines step with, so case folding
// costs nothing.
//
// The prepared finders are the search's (InputScratch::prefilter), each kept with a key made of
// the compiled pattern it belongs to and made again when that changes.
//
// Invariants: the finder never reads at or past its limit, the end of the text in the buffer;
// a place once found is kept until the engine passes it or the buffer moves (`reset`), so the text
// between two places is searched once. No prefilter where skipping could show: -v selects the
// records without a match, and a delimiter of more than one byte (or one that a class or case
// folding widens) is not found by a byte search.
//
// Tested by tests/unit/prefilter_test.cpp (every loop of the finder against a plain scan, pieces
// that the bucketed loop sees out of order, and every engine with and without the prefilter on
// random patterns and texts).
#include "engines/prefilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/state.h"
#include "engines/literal_filter.h"
#include "engines/wide_bitap.h"
#include "pattern/masks.h"
#include "pattern/regex_follow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARN_PREFILTER_VECTORS 1
#endif

bool prefilter_enabled = true;

namespace {

constexpr int kAnchorBudget = 40;   // member compares per place, over all pieces
constexpr int kMaxMembers = 8;      // an anchor compares a text byte with each of its members
constexpr long kSampleLeast = 4096;     // a shorter sample says too little
constexpr long kSampleMost = 1 << 16;   // the part of a sample that is counted
constexpr size_t kJointPieces = 8;      // the pieces whose second anchor is chosen on the sample
constexpr long kThirdAfter = 1024;      // first two anchors agreeing more often: a third one
// After this many records stepped through, the prefilter goes on only when it has passed over at
// least this many records for each one stepped through.
constexpr long kJudgeAfter = 4096;
constexpr long kWorthPassing = 2;
// Without -n, the delimiters passed over are counted up to this many.
constexpr long kCountedMost = 8;

#ifdef QUARN_PREFILTER_VECTORS
__attribute__((target("avx2"))) long count_wide(const unsigned char *t, long n, unsigned char c) {
    // Each byte lane counts its matches down from zero (a match is -1); at most 255 steps before the
    // lanes are summed into four 64-bit counts, so no lane wraps.
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = zero;
    long i = 0;
    while (i + 32 <= n) {
        __m256i lanes = zero;
        const long steps = std::min<long>((n - i) / 32, 255);
        for (long k = 0; k < steps; ++k, i += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + i));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(x, v));
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(lanes, zero));
    }
    long count = _mm256_extract_epi64(total, 0) + _mm256_extract_epi64(total, 1) + _mm256_extract_epi64(total, 2) +
                 _mm256_extract_epi64(total, 3);
    for (; i < n; ++i) count += t[i] == c;
    return count;
}

long count_narrow(const unsigned char *t, long n, unsigned char c) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(c));
    long count = 0, i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i));
        count += __builtin_popcount(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))));
    }
    for (; i < n; ++i) count += t[i] == c;
    return count;
}
#endif

long count_byte(const unsigned char *t, long n, unsigned char c) {
#ifdef QUARN_PREFILTER_VECTORS
    return wide_vectors() ? count_wide(t, n, c) : count_narrow(t, n, c);
#else
    long count = 0;
    for (long i = 0; i < n; ++i) count += t[i] == c;
    return count;
#endif
}

// The last c in [t, t + n), or null.
const unsigned char *last_byte(const unsigned char *t, long n, unsigned char c) {
    const void *p = memrchr(t, c, static_cast<size_t>(n));
    return static_cast<const unsigned char *>(p);
}

}  // namespace

bool PieceFinder::prepare(const std::vector<Piece> &pieces, const unsigned char *sample, long sample_len) {
    wide_vectors_detect();
    entries_.clear();
    longest_ = 0;
    if (sample_len < kSampleLeast) sample = nullptr;
    if (sample_len > kSampleMost) sample_len = kSampleMost;
    // How often each byte stands in the text: counted in the sample, else from the model of prose.
    // Scaled to places per kSampleMost bytes; the model's share added to the counts keeps bytes
    // the sample lacks apart.
    double freq[256];
    long counts[256] = {};
    if (sample != nullptr)
        for (long k = 0; k < sample_len; ++k) ++counts[sample[k]];
    for (int b = 0; b < 256; ++b) {
        const double model = prose_byte_share(static_cast<unsigned char>(b));
        freq[b] = sample != nullptr ? static_cast<double>(counts[b]) * kSampleMost / static_cast<double>(sample_len) + model
                                    : model * kSampleMost;
    }
    int budget = 0;
    long agreeing = 0;   // places of the sample where the first two anchors of a piece agree
    for (const Piece &p : pieces) {
        if (p.empty()) return false;
        Entry e;
        e.sets = p;
        e.anchors = 0;
        // The rarest position of few members, then the one that stands beside it least often:
        // with a sample, counted where the rarest one stands (letters that follow each other in
        // words stand together far more often than their shares say), else the rarer one,
        // ties going to the one farther away.
        std::vector<double> share(p.size(), -1);
        int rarest = -1;
        for (size_t j = 0; j < p.size(); ++j) {
            if (p[j].count() < 1 || p[j].count() > kMaxMembers) continue;
            share[j] = 0;
            for (int b = 0; b < 256; ++b)
                if (p[j].has(static_cast<unsigned char>(b))) share[j] += freq[b];
            if (rarest < 0 || share[j] < share[static_cast<size_t>(rarest)]) rarest = static_cast<int>(j);
        }
        if (rarest < 0) return false;
        std::vector<double> beside(share);
        std::vector<long> beside_rarest;
        if (sample != nullptr && pieces.size() <= kJointPieces) {
            std::vector<long> together(p.size(), 0);
            const long len = static_cast<long>(p.size());
            for (long q = rarest; q - rarest + len <= sample_len; ++q) {
                if (!p[static_cast<size_t>(rarest)].has(sample[q])) continue;
                const unsigned char *w = sample + q - rarest;
                for (size_t j = 0; j < p.size(); ++j) together[j] += p[j].has(w[j]);
            }
            for (size_t j = 0; j < p.size(); ++j)
                if (share[j] >= 0) beside[j] = static_cast<double>(together[j]) + share[j] / kSampleMost;
            beside_rarest = together;
        }
        int second = -1;
        for (size_t j = 0; j < p.size(); ++j) {
            const int x = static_cast<int>(j);
            if (share[j] < 0 || x == rarest) continue;
            const auto far = [rarest](int y) { return y > rarest ? y - rarest : rarest - y; };
            if (second < 0 || beside[j] < beside[static_cast<size_t>(second)] ||
                (beside[j] == beside[static_cast<size_t>(second)] && far(x) > far(second)))
                second = x;
        }
        if (second >= 0 && !beside_rarest.empty()) agreeing += beside_rarest[static_cast<size_t>(second)];
        for (int offset : {rarest, second}) {
            if (offset < 0) continue;
            set_anchor(e.anchor[e.anchors++], p, offset);
            budget += e.anchor[e.anchors - 1].members;
        }
        longest_ = std::max(longest_, static_cast<int>(p.size()));
        entries_.push_back(e);
    }
    // Too many compares with two anchors a piece: one each.
    if (budget > kAnchorBudget) {
        budget = 0;
        for (Entry &e : entries_) {
            e.anchors = 1;
            budget += e.anchor[0].members;
        }
    }
    small_ = entries_.size() <= 4;
    for (const Entry &e : entries_)
        for (int k = 0; k < e.anchors; ++k) small_ = small_ && e.anchor[k].members <= 2;
    // Where the first two anchors agree more than once in kThirdAfter places of the sample, every
    // piece of the register loop takes a third: the position that agrees least often where they do.
    three_ = small_ && sample != nullptr && agreeing * kThirdAfter > sample_len;
    std::vector<int> third_of;
    for (const Entry &e : entries_) {
        if (!three_) break;
        const Piece &p = e.sets;
        const long len = static_cast<long>(p.size());
        const int first = e.anchor[0].offset, second = e.anchor[e.anchors - 1].offset;
        std::vector<long> with_both(p.size(), 0);
        for (long q = 0; q + len <= sample_len; ++q) {
            const unsigned char *w = sample + q;
            if (!p[static_cast<size_t>(first)].has(w[first]) || !p[static_cast<size_t>(second)].has(w[second])) continue;
            for (size_t j = 0; j < p.size(); ++j) with_both[j] += p[j].has(w[j]);
        }
        int third = -1;
        for (size_t j = 0; j < p.size(); ++j) {
            const int x = static_cast<int>(j);
            if (x == first || x == second || p[j].count() < 1 || p[j].count() > 2) continue;
            if (third < 0 || with_both[j] < with_both[static_cast<size_t>(third)]) third = x;
        }
        three_ = third >= 0;
        third_of.push_back(third);
    }
    if (three_)
        for (size_t x = 0; x < entries_.size(); ++x) {
            Entry &e = entries_[x];
            if (e.anchors < 2) set_anchor(e.anchor[e.anchors++], e.sets, e.anchor[0].offset);
            set_anchor(e.anchor[e.anchors++], e.sets, third_of[x]);
        }
    two_ = false;
    // Pieces whose rarest positions are the same at the same offset (the same rare letter in
    // the words of an alternation) test it once. A single piece counts as not sharing.
    shared_ = entries_.size() > 1;
    for (const Entry &e : entries_) {
        const Anchor &a = e.anchor[0], &b = entries_[0].anchor[0];
        shared_ = shared_ && a.offset == b.offset && a.members == b.members &&
                  std::equal(a.member, a.member + a.members, b.member);
    }
    for (const Entry &e : entries_)
        for (int k = 0; k < e.anchors; ++k) two_ = two_ || e.anchor[k].members == 2;
    // The windows of the bucketed loop: where the product of the positions' shares is least.
    for (auto &b : bucket_) b.clear();
    std::memset(nibble_, 0, sizeof nibble_);
    window_offset_most_ = 0;
    for (size_t x = 0; x < entries_.size(); ++x) {
        const Piece &p = entries_[x].sets;
        const int len = static_cast<int>(p.size()), width = std::min(len, 3);
        int best_offset = 0;
        double best = 0;
        for (int o = 0; o + width <= len; ++o) {
            double r = 1;
            for (int k = 0; k < width; ++k) {
                double share = 0;
                for (int b = 0; b < 256; ++b)
                    if (p[static_cast<size_t>(o + k)].has(static_cast<unsigned char>(b))) share += freq[b];
                r *= std::min(share / kSampleMost, 1.0);
            }
            if (o == 0 || r < best) {
                best = r;
                best_offset = o;
            }
        }
        const int bucket = static_cast<int>(x % 8);
        const auto bit = static_cast<unsigned char>(1u << bucket);
        bucket_[bucket].push_back({static_cast<int>(x), best_offset});
        window_offset_most_ = std::max(window_offset_most_, best_offset);
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < 256; ++b)
                // Beyond a short piece's end the window admits every byte.
                if (k >= width || p[static_cast<size_t>(best_offset + k)].has(static_cast<unsigned char>(b))) {
                    nibble_[k][0][b & 15] |= bit;
                    nibble_[k][1][b >> 4] |= bit;
                }
    }
    return !entries_.empty() && budget <= kAnchorBudget;
}

void PieceFinder::set_anchor(Anchor &a, const Piece &p, int offset) {
    a.offset = offset;
    a.members = 0;
    for (int b = 0; b < 256; ++b)
        if (p[static_cast<size_t>(offset)].has(static_cast<unsigned char>(b))) a.member[a.members++] = static_cast<unsigned char>(b);
}

bool PieceFinder::piece_at(const Entry &e, const unsigned char *t, long s, long to) const {
    const long len = static_cast<long>(e.sets.size());
    if (s + len > to) return false;
    long j = 0;
    while (j < len && e.sets[static_cast<size_t>(j)].has(t[s + j])) ++j;
    return j == len;
}

bool PieceFinder::stands_at(const unsigned char *t, long s, long to) const {
    for (const Entry &e : entries_)
        if (piece_at(e, t, s, to)) return true;
    return false;
}

#ifdef QUARN_PREFILTER_VECTORS
// Thirty-two window places q at a time: the three bytes from q are split into nibbles, each looked
// up in its table of buckets (one shuffle a nibble), and the three results are combined; a bucket
// left standing at q names the pieces that may begin at q minus their window's offset. A piece
// seen later may begin earlier than one seen before (by up to the largest window offset), so
// behind the step that found one the places before it are tried one by one. The first piece
// begins at or after from.
__attribute__((target("avx2"))) long PieceFinder::find_bucketed(const unsigned char *t, long from, long to) const {
    __m256i low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(nibble_[k][0])));
        high[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(nibble_[k][1])));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0f);
    const __m256i zero = _mm256_setzero_si256();
    long first = to;   // the earliest piece found so far
    long q = from;
    for (; q + 34 <= to && first == to; q += 32) {
        __m256i buckets = _mm256_set1_epi8(-1);
        for (int k = 0; k < 3; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + q + k));
            const __m256i lo = _mm256_shuffle_epi8(low[k], _mm256_and_si256(x, low_nibble));
            const __m256i hi = _mm256_shuffle_epi8(high[k], _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibble));
            buckets = _mm256_and_si256(buckets, _mm256_and_si256(lo, hi));
        }
        auto places = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(buckets, zero)));
        if (places == 0) continue;
        alignas(32) unsigned char named[32];
        _mm256_store_si256(reinterpret_cast<__m256i *>(named), buckets);
        for (; places; places &= places - 1) {
            const int j = __builtin_ctz(places);
            for (unsigned b = named[j]; b; b &= b - 1)
                for (const Windowed &w : bucket_[__builtin_ctz(b)]) {
                    const long s = q + j - w.offset;
                    if (s >= from && s < first && piece_at(entries_[static_cast<size_t>(w.entry)], t, s, to)) first = s;
                }
        }
    }
    // Every piece that begins before q - window_offset_most_ has been seen (its window place is
    // before q); from there on the places are tried one by one.
    for (long s = std::max(from, q - window_offset_most_); s < first; ++s)
        if (stands_at(t, s, to)) return s;
    return first;
}
#endif

#ifdef QUARN_PREFILTER_VECTORS
namespace {

// The places among the 32 from at where an anchor's byte stands: one compare, or two with Two.
template <bool Two>
__attribute__((target("avx2"), always_inline)) inline __m256i test_anchor(const unsigned char *at, const __m256i &one,
                                                                          const __m256i &other) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i m = _mm256_cmpeq_epi8(x, one);
    return Two ? _mm256_or_si256(m, _mm256_cmpeq_epi8(x, other)) : m;
}

// The places among the 32 from w where some piece's anchors agree, as a mask of bytes: the first A
// anchors of each. With Shared every piece has the same first anchor, which is then tested once.
template <int E, int A, bool Two, bool Shared>
__attribute__((target("avx2"), always_inline)) inline __m256i agree(const unsigned char *w, const __m256i (&v)[E][3][2],
                                                                    const int (&off)[E][3]) {
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int e = 0; e < E; ++e) {
        __m256i all = test_anchor<Two>(w + off[e][1], v[e][1][0], v[e][1][1]);
        if (A == 3) all = _mm256_and_si256(all, test_anchor<Two>(w + off[e][2], v[e][2][0], v[e][2][1]));
        if (!Shared) all = _mm256_and_si256(all, test_anchor<Two>(w + off[e][0], v[e][0][0], v[e][0][1]));
        acc = _mm256_or_si256(acc, all);
    }
    return Shared ? _mm256_and_si256(acc, test_anchor<Two>(w + off[0][0], v[0][0][0], v[0][0][1])) : acc;
}

// The common shapes: up to four pieces whose anchors hold one or two members each (a literal, the
// two cases of a letter), with every vector in a register, sixty-four places a step. A piece with
// one anchor tests it twice; with Two an anchor with one member compares it twice. Places where
// the anchors agree are tried in order with `stands`, right here: leaving the loop for each costs
// more than trying it. Returns the first place where a piece stands, else -1 with s moved on to
// the first place not tested.
template <int E, int A, bool Two, bool Shared, class Entry, class Stands>
__attribute__((target("avx2"))) long find_wide_small(const std::vector<Entry> &entries, int longest,
                                                    const unsigned char *t, long &from, long to, Stands stands) {
    __m256i v[E][3][2];
    int off[E][3];
    for (int e = 0; e < E; ++e)
        for (int k = 0; k < 3; ++k) {
            const auto &a = entries[static_cast<size_t>(e)].anchor[k < entries[static_cast<size_t>(e)].anchors ? k : 0];
            off[e][k] = a.offset;
            v[e][k][0] = _mm256_set1_epi8(static_cast<char>(a.member[0]));
            v[e][k][1] = _mm256_set1_epi8(static_cast<char>(a.member[a.members > 1 ? 1 : 0]));
        }
    long s = from;
    // A load at s + 32 + offset reads up to s + longest + 62, before to.
    for (; s + 64 + longest <= to; s += 64) {
        const __m256i low = agree<E, A, Two, Shared>(t + s, v, off), high = agree<E, A, Two, Shared>(t + s + 32, v, off);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        uint64_t c = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
        for (; c; c &= c - 1) {
            const long at = s + __builtin_ctzll(c);
            if (stands(at)) {
                from = s;
                return at;
            }
        }
    }
    if (s + 32 + longest <= to) {
        for (auto c = static_cast<uint32_t>(_mm256_movemask_epi8(agree<E, A, Two, Shared>(t + s, v, off))); c; c &= c - 1) {
            const long at = s + __builtin_ctz(c);
            if (stands(at)) {
                from = s;
                return at;
            }
        }
        s += 32;
    }
    from = s;
    return -1;
}

template <class Entry>
long find_narrow_loop(const std::vector<Entry> &entries, int longest, const unsigned char *t, long &s, long to) {
    for (; s + 16 + longest <= to; s += 16) {
        uint32_t cand = 0;
        for (const Entry &e : entries) {
            uint32_t m = ~0u;
            for (int k = 0; k < e.anchors && m; ++k) {
                const auto &a = e.anchor[k];
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + s + a.offset));
                __m128i acc = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(a.member[0])));
                for (int x = 1; x < a.members; ++x)
                    acc = _mm_or_si128(acc, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(a.member[x]))));
                m &= static_cast<uint32_t>(_mm_movemask_epi8(acc));
            }
            cand |= m;
        }
        if (cand) return static_cast<long>(cand);
    }
    return 0;
}

}  // namespace
#endif

long PieceFinder::find(const unsigned char *t, long from, long to) const {
    long s = from;
#ifdef QUARN_PREFILTER_VECTORS
    if (wide_vectors() && small_) {
        const auto stands = [this, t, to](long at) { return stands_at(t, at, to); };
        long at;
        switch (entries_.size() * 8 + (three_ ? 4 : 0) + (shared_ ? 2 : 0) + (two_ ? 1 : 0)) {
#define QUARN_FIND_SMALL(E, A, TWO, SHARED)                                                                  \
    case E * 8 + (A == 3 ? 4 : 0) + (SHARED ? 2 : 0) + (TWO ? 1 : 0):                                        \
        at = find_wide_small<E, A, TWO, SHARED>(entries_, longest_, t, s, to, stands);                       \
        break;
#define QUARN_FIND_SMALL_SHAPES(E, SHARED)                                                                   \
    QUARN_FIND_SMALL(E, 2, false, SHARED) QUARN_FIND_SMALL(E, 2, true, SHARED)                               \
    QUARN_FIND_SMALL(E, 3, false, SHARED) QUARN_FIND_SMALL(E, 3, true, SHARED)
            QUARN_FIND_SMALL_SHAPES(1, false)
            QUARN_FIND_SMALL_SHAPES(2, false)
            QUARN_FIND_SMALL_SHAPES(2, true)
            QUARN_FIND_SMALL_SHAPES(3, false)
            QUARN_FIND_SMALL_SHAPES(3, true)
            QUARN_FIND_SMALL_SHAPES(4, false)
            QUARN_FIND_SMALL_SHAPES(4, true)
#undef QUARN_FIND_SMALL_SHAPES
#undef QUARN_FIND_SMALL
            default: at = -1; break;
        }
        if (at >= 0) return at;
    } else if (wide_vectors()) {
        return find_bucketed(t, from, to);
    } else {
        for (;;) {
            const long cand = find_narrow_loop(entries_, longest_, t, s, to);
            if (cand == 0) break;
            // The places the anchors agree on, in order; the vector loop goes on behind them.
            for (auto c = static_cast<uint32_t>(cand); c; c &= c - 1) {
                const long at = s + __builtin_ctz(c);
                if (stands_at(t, at, to)) return at;
            }
            s += 16;
        }
    }
#endif
    for (; s < to; ++s)
        if (stands_at(t, s, to)) return s;
    return to;
}

long RecordSkipper::advance(const unsigned char *t, long i, long limit, long &delimiters) {
    if (i >= limit) return i;
    ++stepped_;
    if (stepped_ == kJudgeAfter && passed_ < stepped_ * kWorthPassing) {
        finder_ = nullptr;
        return i;
    }
    if (hit_ < i) hit_ = finder_->find(t, i, limit);
    if (hit_ <= i) return i;
    const unsigned char *d = last_byte(t + i, hit_ - i, delimiter_);
    if (d == nullptr) return i;
    const long r = d - t + 1;
    if (LINENUM || MATCH_DISPLAY.json) {
        delimiters = count_byte(t + i, r - i, delimiter_);
    } else {
        // Only -n and JSON show the number. Otherwise the engines ask of it only whether a record is the
        // text's first, which a count of one or more for the records passed keeps; a few more are
        // counted (backwards from the last) so that the count still says whether the prefilter pays.
        delimiters = 1;
        while (delimiters < kCountedMost && (d = last_byte(t + i, d - (t + i), delimiter_)) != nullptr) ++delimiters;
    }
    passed_ += delimiters;
    return r;
}

namespace {

// One prepared prefilter and the compiled pattern it belongs to.
struct Cached {
    std::string key;
    bool usable = false;
    unsigned char delimiter = '\n';
    PieceFinder finder;
};

}  // namespace

// The prefilters of the search's scratch: one for the bit-parallel engines, one for the regex scan.
struct PrefilterCache {
    Cached bitap, regex;
};

namespace {

PrefilterCache &search_prefilters() {
    auto &kept = default_search().run.input.prefilter;
    if (!kept) kept = {new PrefilterCache, {[](PrefilterCache *cache) { delete cache; }}};
    return *kept;
}

template <class T>
void append(std::string &key, const T &value) {
    key.append(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string compiled_key(int kind, int m, int dlen, int errors) {
    std::string key;
    append(key, kind);
    append(key, m);
    append(key, dlen);
    append(key, errors);
    for (int v : {AND, I, DD, S, JUMP}) append(key, v);
    for (uint32_t v : {Init[0], Init1, wildmask, endposition, D_endpos, NO_ERR_MASK}) append(key, v);
    key.append(reinterpret_cast<const char *>(Mask), sizeof Mask);
    if (kind == 1) key.append(reinterpret_cast<const char *>(table), sizeof table);
    // A pattern longer than one word is known by its rows and follow lists alone.
    const bool wide = (kind == 0 && default_search().run.engines.wide_search_running) || (kind == 1 && m > MAXREG - 2);
    if (wide) {
        const CodedPattern &c = default_search().pat.engines.coded_pattern();
        for (const std::vector<uint64_t> *row : {&c.mask, &c.init, &c.keep, &c.endpos, &c.dend, &c.noerr, &c.wild})
            key.append(reinterpret_cast<const char *>(row->data()), row->size() * sizeof(uint64_t));
        if (kind == 1)
            for (const std::vector<int> &list : default_search().pat.engines.follow_lists()) {
                append(key, list.size());
                key.append(reinterpret_cast<const char *>(list.data()), list.size() * sizeof(int));
            }
    }
    return key;
}

int clamp_cost(int cost, int lowest, int d) {
    if (cost < lowest) return lowest;
    return cost > d ? d + 1 : cost;
}

}  // namespace

const PieceFinder *bitap_prefilter(int dlen, int errors, unsigned char *delimiter_byte,
                                   const unsigned char *sample, long sample_len) {
    if (!prefilter_enabled || INVERSE || dlen != 1) return nullptr;
    Cached &cache = search_prefilters().bitap;
    std::string key = compiled_key(0, 0, dlen, errors);
    if (key != cache.key) {
        cache.key = std::move(key);
        cache.usable = false;
        // The positions: bits m to 31 of Init lie outside the pattern; position 1, the
        // delimiter's byte, is never set there. A wide engine's pattern has them in its rows.
        const CodedPattern &c = default_search().pat.engines.coded_pattern();
        const bool wide = default_search().run.engines.wide_search_running;
        int m = 32;
        if (wide)
            m = c.m;
        else
            while (m > 0 && ((Init[0] >> (m - 1)) & 1u)) --m;
        // The delimiter must be one byte value, so that a byte search finds every record end.
        int delimiters = 0;
        bool delimiter_kept = false;   // its end is a separator: a record end at every byte
        for (int x = 0; x < 64 * c.words && wide; ++x) {
            if (!((c.dend[static_cast<size_t>(x >> 6)] >> (x & 63)) & 1u)) continue;
            delimiter_kept = delimiter_kept || ((c.init[static_cast<size_t>(x >> 6)] >> (x & 63)) & 1u);
            if (x >= c.m) continue;
            const ByteSet &bytes = c.positions[static_cast<size_t>(c.m - x - 1)].bytes;
            for (int b = 0; b < 256; ++b)
                if (bytes.has(static_cast<unsigned char>(b))) {
                    ++delimiters;
                    cache.delimiter = static_cast<unsigned char>(b);
                }
        }
        for (int b = 0; b < 256 && !wide; ++b)
            if (Mask[b] & D_endpos) {
                ++delimiters;
                cache.delimiter = static_cast<unsigned char>(b);
            }
        if (!wide) delimiter_kept = (Init[0] & D_endpos) != 0;
        bool insertions_free = I == 0;
        int groups = errors + 1;
        bool possible = delimiters == 1 && m > dlen + 1 && !delimiter_kept;
        if (errors > 0 && JUMP == 1) {
            const int ins = clamp_cost(I, 0, errors), del = clamp_cost(DD, 1, errors), sub = clamp_cost(S, 0, errors);
            insertions_free = ins == 0;
            int cheapest = std::min(del, sub);
            if (!insertions_free) cheapest = std::min(cheapest, ins);
            possible = possible && cheapest > 0;
            groups = cheapest > 0 ? errors / cheapest + 1 : 1;
        }
        if (possible) {
            ByteSet breaks;
            breaks.add(cache.delimiter);
            breaks.add('\n');
            const bool all_terms = errors == 0 ? AND == 1 : AND != 0;
            std::vector<PositionGraph> graphs;
            if (wide)
                coded_graphs(dlen, all_terms, insertions_free, graphs);
            else
                bitap_graphs(m, dlen, all_terms, insertions_free, graphs);
            std::vector<Piece> best;
            double best_rate = 0;
            for (const PositionGraph &g : graphs) {
                std::vector<Piece> p = required_pieces(g, groups, breaks, sample, sample_len);
                if (p.empty()) continue;
                const double r = pieces_rate(p);
                if (best.empty() || r < best_rate) {
                    best = std::move(p);
                    best_rate = r;
                }
            }
            cache.usable = !best.empty() && cache.finder.prepare(best, sample, sample_len);
        }
    }
    if (!cache.usable) return nullptr;
    *delimiter_byte = cache.delimiter;
    return &cache.finder;
}

const PieceFinder *regex_prefilter(int m, int errors, const unsigned char *sample, long sample_len) {
    if (!prefilter_enabled || INVERSE) return nullptr;
    Cached &cache = search_prefilters().regex;
    std::string key = compiled_key(1, m, 0, errors);
    if (key != cache.key) {
        cache.key = std::move(key);
        ByteSet breaks;
        breaks.add('\n');
        const std::vector<Piece> p = required_pieces(regex_graph(m), errors + 1, breaks, sample, sample_len);
        cache.usable = !p.empty() && cache.finder.prepare(p, sample, sample_len);
    }
    return cache.usable ? &cache.finder : nullptr;
}
