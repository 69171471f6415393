// The draws of a restart's starting assignment.
#include "strategy/random_start.hpp"

#include <stdexcept>

namespace corvanta {

// Draws starting targets from one seeded engine, so a seed fixes the whole assignment. Each 64-bit
// draw is scaled by the table count, and the product's high half, 0..T-1, gives the id.
std::uint64_t draw_table(std::mt19937_64& engine, std::uint64_t n_tpcds_tables) {
    if (n_tpcds_tables == 0) throw std::invalid_argument("cannot draw a TPC-DS table: n_tpcds_tables is 0");
    using u128 = unsigned __int128;
    std::uint64_t x = engine();
    u128 product = static_cast<u128>(x) * n_tpcds_tables;
    std::uint64_t low = static_cast<std::uint64_t>(product);
    if (low < n_tpcds_tables) {
        // For T = 3 this is 1, so only x = 0 is redrawn and the remaining 2^64 - 1 values split
        // evenly in three.
        const std::uint64_t threshold = (0 - n_tpcds_tables) % n_tpcds_tables;  // (2^64 - T) mod T
        while (low < threshold) {
            x = engine();
            product = static_cast<u128>(x) * n_tpcds_tables;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return 1 + static_cast<std::uint64_t>(product >> 64);
}

Assignment draw_assignment(std::uint64_t seed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    std::mt19937_64 engine(seed);
    Assignment assignment;
    // Tables share the engine, so changing this order changes every seed's start.
    for (std::uint64_t r = 1; r <= n_redset_tables; ++r) assignment[r] = draw_table(engine, n_tpcds_tables);
    return assignment;
}

}  // namespace corvanta
