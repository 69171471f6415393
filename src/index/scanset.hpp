// Scanset value type: a set of table ids as a presence bitset, plus the
// Manhattan distance between two scansets.
#pragma once

#include <cstdint>
#include <vector>

namespace corvanta {

struct Scanset {
    std::vector<std::uint64_t> bits;    // id i is bit (i % 64) of word (i / 64)
    std::vector<std::uint64_t> tables;  // the ids themselves
    std::uint64_t surplus = 0;          // added to every distance involving this scanset
};

// Number of 64-bit words of a bitset of the given width: floor(width / 64) + 1.
std::uint64_t bitset_words(std::uint64_t width);

// Presence bitset of `ids` at `width`. An id with no bit at this width
// (id >= 64 * bitset_words(width)) is refused with std::invalid_argument.
std::vector<std::uint64_t> make_bitset(const std::vector<std::uint64_t>& ids, std::uint64_t width);

// Scanset of an input list: bitset at `width`, a copy of the list, surplus 0.
Scanset make_scanset(const std::vector<std::uint64_t>& ids, std::uint64_t width);

// Differing bit positions plus both surpluses; words that only one side has
// count as if the other side held a zero word there.
double manhattan_distance(const Scanset& a, const Scanset& b);

}  // namespace corvanta
