// A set of bytes, one bit each: the bytes a position of a compiled pattern admits. Its own
// header, so that the compiled pattern's engine tables (core/engine_state.h) can hold the coded
// positions without bringing in the prefilter's analysis. count and intersects are defined in
// required_literals.cpp.
//
// Tested by tests/unit/masks_test.cpp and tests/unit/required_literals_test.cpp.
#pragma once

#include <array>
#include <cstdint>

struct ByteSet {
    std::array<uint64_t, 4> bits{};
    bool has(unsigned char b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
    void add(unsigned char b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
    int count() const;
    bool operator==(const ByteSet &o) const { return bits == o.bits; }
    bool intersects(const ByteSet &o) const;
};
