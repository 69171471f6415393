// Size bounds of a search: counts, work per pass, and the problem's memory.
#include "problem/limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"

namespace corvanta {

namespace {

// Estimates in bytes what a search will hold and refuses one whose thread count, restarts, work
// per pass or memory is too large. All sizes go through arithmetic that sticks at this maximum
// instead of wrapping, so an absurdly large input cannot turn into a small number and slip under a
// limit. check_search_size() tests the plain limits first and then passes the lower bound on
// memory, built from the problem's own bytes plus each thread's assignments, to check_memory().
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Heap bytes of copies of `lists`: the outer array and every inner one.
std::uint64_t lists_bytes(const std::vector<std::vector<std::uint64_t>>& lists) {
    // The outer array holds only the vector objects; each list's ids are a separate allocation and
    // are rounded on their own below. An empty list adds nothing beyond its vector object.
    std::uint64_t bytes = heap_bytes(saturating_mul(sizeof(std::vector<std::uint64_t>), lists.size()));
    for (const auto& ids : lists) bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, ids.size())));
    return bytes;
}

std::string str(std::uint64_t value) { return std::to_string(value); }

// Heap bytes of one unordered_map entry of two words: its node (a link and
// the pair, 32 bytes from the allocator) and a bucket pointer.
constexpr std::uint64_t hash_entry_bytes = 40;

}  // namespace

// The builtin reports whether the true sum fits in 64 bits, so the wrapped value in sum is never
// returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? saturated : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // When the system does not report its memory, the maximum stands for no bound: check_memory()
    // then accepts any need.
    if (pages <= 0 || page_size <= 0) return saturated;
    return saturating_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

// Rounds a request up to what the allocator is taken to use: 24 bytes become 32, since 24 + 23 =
// 47 is cut to 32, while 25 bytes become 48.
std::uint64_t heap_bytes(std::uint64_t requested) {
    if (requested == 0) return 0;
    // A header word, 16-byte granules, 32 bytes at least.
    return std::max<std::uint64_t>(32, saturating_add(requested, 8 + 15) & ~std::uint64_t{15});
}

std::uint64_t assignment_bytes(std::uint64_t entries) { return saturating_mul(hash_entry_bytes, entries); }

std::uint64_t problem_memory_bytes(const ProblemArguments& args) {
    const std::uint64_t n = args.redset_scansets.size();
    const std::uint64_t m = args.tpcds_scansets.size();
    // Bitsets are sized for the larger of the two id ranges, so many redset tables widen the
    // TPC-DS bitsets in the tree too. With 100 and 25 tables the width is 100, which takes 2 words
    // or 16 bytes, counted as 32 on the heap.
    const std::uint64_t bitset_bytes =
        heap_bytes(saturating_mul(8, bitset_words(std::max(args.n_redset_tables, args.n_tpcds_tables))));

    // The redset scansets: the list, and per scanset a copy of its ids.
    std::uint64_t bytes = heap_bytes(saturating_mul(sizeof(Scanset), n));
    bytes = saturating_add(bytes, lists_bytes(args.redset_scansets));
    // The tree: per node the node, its scanset's bitset and ids, and its
    // entry in its parent's children.
    const std::uint64_t node_bytes =
        saturating_add(saturating_add(heap_bytes(sizeof(BKTree::Node)), bitset_bytes), hash_entry_bytes);
    // Counts one node per TPC-DS scanset, repeats included, because insertion adds a node even for
    // a scanset at distance 0 from a stored one.
    bytes = saturating_add(bytes, saturating_mul(m, node_bytes));
    bytes = saturating_add(bytes, lists_bytes(args.tpcds_scansets));
    // Copies of the counters and the table index; the allowed targets.
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, args.redset_scanset_counters.size())));
    // This index grows with the total number of table and scanset pairs, not just with the number
    // of tables.
    bytes = saturating_add(bytes, lists_bytes(args.r_table_to_scansets));
    // The connected part of every table.
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, saturating_add(args.n_redset_tables, 1))));
    // Without restrictions no per-table lists are counted.
    return args.allowed ? saturating_add(bytes, allowed_targets_bytes(*args.allowed, args.n_redset_tables)) : bytes;
}

// Counts two assignments per running thread and no other working memory, which keeps it a lower
// bound. For 1000 redset tables that is 2 x 40 x 1000 = 80000 bytes per thread. With no restarts
// the threads add nothing.
std::uint64_t search_memory_lower_bound(const ProblemArguments& args, const SearchSize& size) {
    const std::uint64_t threads = size.n_restarts > 0 ? size.running_threads : 0;
    const std::uint64_t per_thread = saturating_mul(2, assignment_bytes(args.n_redset_tables));
    return saturating_add(problem_memory_bytes(args), saturating_mul(threads, per_thread));
}

void check_memory(std::uint64_t needed, std::uint64_t memory_bytes, const ProblemArguments& args,
                  std::uint64_t running_threads) {
    // A need exactly equal to the memory still passes.
    if (needed <= memory_bytes) return;
    const std::uint64_t words = bitset_words(std::max(args.n_redset_tables, args.n_tpcds_tables));
    throw std::length_error("the search needs at least " + str(needed) + " bytes of memory (bitsets of " +
                            str(words) + " words for " + str(args.redset_scansets.size()) + " redset and " +
                            str(args.tpcds_scansets.size()) + " TPC-DS scansets, working memory of " +
                            str(running_threads) + " threads), more than the " + str(memory_bytes) +
                            " bytes of this machine");
}

// Bad arguments raise std::invalid_argument before memory is looked at, so a search that breaks
// both kinds of limit reports the argument and not the std::length_error.
void check_search_size(const ProblemArguments& args, const SearchSize& size, std::uint64_t memory_bytes) {
    if (size.n_threads > max_threads) {
        throw std::invalid_argument("n_threads is " + str(size.n_threads) + ", above the limit of " +
                                    str(max_threads) + " threads");
    }
    // The restart and pass limits apply only if threads will run, whereas the thread limit above
    // holds regardless.
    const bool workers_run = size.running_threads > 0;
    if (workers_run && size.n_restarts > max_restarts_per_thread) {
        throw std::invalid_argument("n_iterations_per_thread is " + str(size.n_restarts) + ", above the limit of " +
                                    str(max_restarts_per_thread) + " restarts per thread");
    }

    const std::uint64_t R = args.n_redset_tables;
    const std::uint64_t T = args.n_tpcds_tables;
    const std::uint64_t words = bitset_words(std::max(R, T));
    // With T at 0 or 1 there is no other target to price, and the test also keeps T - 1 from
    // wrapping around at 0.
    if (workers_run && size.n_restarts > 0 && T > 1) {
        // One pass tries each table on every target but its current one, and each price is charged
        // one bitset's words. For R = 100 and T = 25 that is 100 x 24 x 2 = 4800 steps.
        // Allowed-target restrictions do not lower the figure.
        const std::uint64_t steps = saturating_mul(saturating_mul(R, T - 1), words);
        if (steps > max_pass_word_steps) {
            throw std::invalid_argument("n_redset_tables = " + str(R) + " with n_tpcds_tables = " + str(T) +
                                        " is too large a search: one climbing pass prices " + str(R) + " x " +
                                        str(T - 1) + " moves on bitsets of " + str(words) +
                                        " words, above the limit of " + str(max_pass_word_steps) +
                                        " word steps per pass");
        }
    }

    // The same rule as in search_memory_lower_bound(), so the error message names the number of
    // threads the estimate counted.
    const std::uint64_t threads = size.n_restarts > 0 ? size.running_threads : 0;
    check_memory(search_memory_lower_bound(args, size), memory_bytes, args, threads);
}

}  // namespace corvanta
