// Size bounds of a search call: counts, work per pass, and memory.
#include "search/limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"

namespace corvanta {

namespace {

// Prices a search call from its argument sizes and throws when it is too large, before any scanset
// is built. check_search_size applies the caps in turn, first threads, then restarts, then the
// word steps of one pass, and last compares the estimate of search_memory_bytes with the budget
// its caller passes in. The estimates are combined with add and mul, which stick at the largest
// 64-bit value, so a huge request compares as too large instead of wrapping round to a small
// number.
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    // Once a sum has saturated, further add calls keep it there: add(saturated, 1) is saturated
    // again.
    return __builtin_add_overflow(a, b, &sum) ? saturated : sum;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    // Zero still wins over saturation: mul(0, saturated) is 0, so a call with no threads is
    // charged no worker memory.
    return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

std::uint64_t total_ids(const std::vector<std::vector<std::uint64_t>>& lists) {
    std::uint64_t total = 0;
    // Repeated ids count each time. Plain addition cannot overflow here, because the counted ids
    // already sit in memory at 8 bytes each.
    for (const auto& ids : lists) total += ids.size();
    return total;
}

std::string str(std::uint64_t value) { return std::to_string(value); }

// Heap bytes of one unordered_map entry (node and bucket pointer), roughly.
constexpr std::uint64_t hash_entry_bytes = 40;

}  // namespace

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot determine. Passed on as memory_bytes, the largest
    // value switches the memory bound off, since no estimate exceeds it.
    if (pages <= 0 || page_size <= 0) return saturated;
    return mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::uint64_t search_memory_bytes(std::uint64_t n_threads,
                                  const std::vector<std::uint64_t>& redset_scanset_counters,
                                  const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                  const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                  const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                  std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    const std::uint64_t n = redset_scansets.size();
    const std::uint64_t m = tpcds_scansets.size();
    // Must use the same width as build_search_data, the larger of the two table counts, because
    // redset and TPC-DS scansets share it.
    const std::uint64_t bitset_bytes = mul(8, bitset_words(std::max(n_redset_tables, n_tpcds_tables)));
    const std::uint64_t scanset_bytes = add(bitset_bytes, sizeof(Scanset));
    const std::uint64_t redset_id_bytes = mul(8, total_ids(redset_scansets));
    const std::uint64_t tpcds_id_bytes = mul(8, total_ids(tpcds_scansets));
    std::uint64_t longest = 0;
    for (const auto& ids : redset_scansets) longest = std::max<std::uint64_t>(longest, ids.size());

    // The driver: both scanset lists, and the tree's copies of the TPC-DS ones.
    std::uint64_t driver = add(mul(n, scanset_bytes), redset_id_bytes);
    driver = add(driver, mul(2, add(mul(m, add(scanset_bytes, sizeof(BKTree::Node))), tpcds_id_bytes)));

    // One worker: its copies of the redset scansets, counters and table
    // index; its indices and cached costs; the current and best assignments;
    // and, when there are redset scansets, one mapped scanset with its count
    // map.
    std::uint64_t worker = add(mul(n, scanset_bytes), redset_id_bytes);
    worker = add(worker, mul(8, redset_scanset_counters.size()));
    worker = add(worker, add(mul(sizeof(std::vector<std::uint64_t>), r_table_to_scansets.size()),
                             mul(8, total_ids(r_table_to_scansets))));
    // Per redset scanset, 8 bytes for its index and 8 for its cached cost: 1000 scansets add
    // 16,000 bytes.
    worker = add(worker, mul(16, n));
    // Two assignments of one entry per redset table: 24 tables take 2 * 40 * 24 = 1920 bytes.
    worker = add(worker, mul(2 * hash_entry_bytes, n_redset_tables));
    // Sized for the longest list, since that scanset too gets mapped: 10 ids add 48 * 10 = 480
    // bytes to the scanset itself.
    if (n > 0) worker = add(worker, add(scanset_bytes, mul(8 + hash_entry_bytes, longest)));

    // The driver's share counts once because the workers read the same tree, while their copies
    // grow with the thread count.
    return add(driver, mul(n_threads, worker));
}

void check_search_size(std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
                       const std::vector<std::uint64_t>& redset_scanset_counters,
                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables, std::uint64_t memory_bytes) {
    if (n_threads > max_threads) {
        throw std::invalid_argument("n_threads is " + str(n_threads) + ", above the limit of " +
                                    str(max_threads) + " threads");
    }
    // Without threads the restart and pass bounds are skipped, but the memory bound below still
    // covers the driver's share.
    const bool workers_run = n_threads > 0;
    if (workers_run && n_iterations_per_thread > max_restarts_per_thread) {
        throw std::invalid_argument("n_iterations_per_thread is " + str(n_iterations_per_thread) +
                                    ", above the limit of " + str(max_restarts_per_thread) +
                                    " restarts per thread");
    }

    const std::uint64_t words = bitset_words(std::max(n_redset_tables, n_tpcds_tables));
    // A table has T - 1 targets other than its current one, so T = 1 leaves no move to price. The
    // test also keeps n_tpcds_tables - 1 from wrapping when T is 0.
    if (workers_run && n_iterations_per_thread > 0 && n_tpcds_tables > 1) {
        // For example, 200 redset tables and 24 TPC-DS tables give 200 * 23 = 4600 moves, which on
        // bitsets of 4 words make 18,400 steps.
        const std::uint64_t moves = mul(n_redset_tables, n_tpcds_tables - 1);
        const std::uint64_t steps = mul(moves, words);
        if (steps > max_pass_word_steps) {
            throw std::invalid_argument("n_redset_tables = " + str(n_redset_tables) +
                                        " with n_tpcds_tables = " + str(n_tpcds_tables) +
                                        " is too large a search: one climbing pass prices " +
                                        str(n_redset_tables) + " x " + str(n_tpcds_tables - 1) +
                                        " moves on bitsets of " + str(words) + " words, above the limit of " +
                                        str(max_pass_word_steps) + " word steps per pass");
        }
    }

    const std::uint64_t needed =
        search_memory_bytes(n_threads, redset_scanset_counters, redset_scansets, tpcds_scansets,
                            r_table_to_scansets, n_redset_tables, n_tpcds_tables);
    // A need equal to memory_bytes passes, and a saturated need is refused under any smaller
    // budget.
    if (needed > memory_bytes) {
        throw std::length_error("the search needs at least " + str(needed) + " bytes of memory (bitsets of " +
                                str(words) + " words for " + str(redset_scansets.size()) + " redset and " +
                                str(tpcds_scansets.size()) + " TPC-DS scansets, inputs copied by " +
                                str(n_threads) + " threads), more than the " + str(memory_bytes) +
                                " bytes of this machine");
    }
}

}  // namespace corvanta
