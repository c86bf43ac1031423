// What every match of a compiled pattern must contain (required_literals.cpp): the pieces that the
// prefilter of the bit-parallel and regular-expression engines looks for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pattern/byte_set.h"

// A run of bytes in the text, each from its own set: a literal, or a short row of classes (with
// -i a letter's set holds both cases).
using Piece = std::vector<ByteSet>;

// The pattern's positions as a graph, as the engines see them: a match is a walk from a node of
// `first` to a node of `last`, one text byte per node (without errors).
struct PositionGraph {
    std::vector<ByteSet> sets;       // the bytes each node admits
    std::vector<uint64_t> next;      // bit y of next[x]: y may follow x directly
    uint64_t first = 0, last = 0;
    uint64_t gap_after = 0;          // any bytes may come between such a node and the next
    bool empty_match = false;        // a match may hold no node at all
};

// The pieces of which every match with at most the allowed errors holds at least one, found by the
// pigeonhole rule: `groups` position-disjoint sets of pieces (groups = cheapest error count + 1;
// each error breaks the pieces of one group at most, so one group stays whole). No piece holds a
// byte of `breaks` (the record delimiter: a piece then lies inside one record). Empty when
// nothing selective enough can be required. The choices are rated by a model of prose, and the
// best of them by how often their pieces stand in `sample` (some of the text), when it is given
// and at least 4096 bytes long.
std::vector<Piece> required_pieces(const PositionGraph &g, int groups, const ByteSet &breaks,
                                   const unsigned char *sample = nullptr, long sample_len = 0);

// The graph of the bit-parallel engines' coded pattern, from the masks: positions 1 to m, the
// first dlen + 1 the delimiter term and its separator; a position kept in Init1 (a wildcard) may be
// followed by any bytes. With all_terms (AND) `terms` gets one graph
// per term, any of which must match; else one graph for all terms, one of which must match.
// insertions_free: a piece is one position long (-p).
void bitap_graphs(int m, int dlen, bool all_terms, bool insertions_free, std::vector<PositionGraph> &terms);

// The same from the positions of the compiled pattern of any length (`coded_pattern`,
// pattern/masks.h). A graph holds at most 64 nodes, so a longer term is cut into windows of
// consecutive positions, each a graph of its own that every match of the term must match (a
// match of the whole holds a match of each of its parts, with no more errors); the terms of an
// OR share one graph, each term's first positions in it.
void coded_graphs(int dlen, bool all_terms, bool insertions_free, std::vector<PositionGraph> &terms);

// The graph of a full regular expression of m positions (1 and m the any-byte loops around the
// body), from the masks and the follow table; past one word, from `coded_pattern` and
// `follow_lists` (pattern/regex_follow.h), cut to the 64 nodes nearest the first ones where it is
// larger: a node with a follower beyond the cut counts as a last one, so every match still walks
// from a first node to a last one.
PositionGraph regex_graph(int m);

// The estimated share of text places where one of the pieces stands (a byte frequency model of
// prose); the engines use a prefilter only when it is small.
double pieces_rate(const std::vector<Piece> &pieces);

// The share of bytes of running prose that are b, in the same model.
double prose_byte_share(unsigned char b);
