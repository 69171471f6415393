// Scanset construction and the Manhattan distance.
#include "index/scanset.hpp"

#include <bit>
#include <stdexcept>
#include <string>

namespace corvanta {

// Turns id lists into bitsets and measures distance by counting the bits in which two of them
// differ. The extra word in the size gives ids 0..width a bit each: width 64 takes two words, so
// id 64 fits.
std::uint64_t bitset_words(std::uint64_t width) { return width / 64 + 1; }

std::vector<std::uint64_t> make_bitset(const std::vector<std::uint64_t>& ids, std::uint64_t width) {
    const std::uint64_t words = bitset_words(width);
    std::vector<std::uint64_t> bits(words, 0);
    for (const std::uint64_t id : ids) {
        if (id / 64 >= words) {
            throw std::invalid_argument("table id " + std::to_string(id) +
                                        " does not fit a bitset of width " + std::to_string(width) +
                                        " (largest id " + std::to_string(words * 64 - 1) + ")");
        }
        // A repeated id sets the same bit again, so repeats do not affect distances, though
        // `tables` keeps them.
        bits[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    return bits;
}

Scanset make_scanset(const std::vector<std::uint64_t>& ids, std::uint64_t width) {
    return Scanset{make_bitset(ids, width), ids, 0};
}

// For {1, 2} against {2, 5}, bits 1 and 5 differ, giving 2; a surplus of 1 on one side makes it 3.
double manhattan_distance(const Scanset& a, const Scanset& b) {
    double acc = 0.0;
    const std::size_t common = std::min(a.bits.size(), b.bits.size());
    for (std::size_t i = 0; i < common; ++i) {
        acc += std::popcount(a.bits[i] ^ b.bits[i]);
    }
    const auto& longer = a.bits.size() < b.bits.size() ? b.bits : a.bits;
    for (std::size_t i = common; i < longer.size(); ++i) {
        acc += std::popcount(longer[i]);
    }
    return (static_cast<double>(a.surplus) + acc) + static_cast<double>(b.surplus);
}

}  // namespace corvanta
