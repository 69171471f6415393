// Argument checks and size bounds of a search call: each limit broken once
// with its whole message, the inputs that stay allowed, and the memory
// estimate behind the size bound.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "problem/limits.hpp"
#include "problem/validate.hpp"
#include "run/driver.hpp"
#include "run/prepared_search.hpp"

using namespace corvanta;
using Ids = std::vector<std::uint64_t>;
using Lists = std::vector<Ids>;

namespace {

constexpr std::uint64_t huge = std::uint64_t{1} << 63;

struct Call {
    std::uint64_t n_threads = 2;
    std::uint64_t n_iterations_per_thread = 2;
    Ids counters{1, 2, 3, 4};
    Lists redset{{1, 2}, {2, 3}, {4, 5}, {5, 1}};
    Lists tpcds{{1, 2}, {3}, {2, 4}};
    Lists index{{}, {0, 3}, {0, 1}, {1}, {2}, {2, 3}};
    std::uint64_t R = 5;
    std::uint64_t T = 4;

    ProblemArguments args() const { return {counters, redset, tpcds, index, R, T}; }
    SearchSize size() const { return {n_threads, n_iterations_per_thread, n_threads}; }
    void validate() const { validate_inputs(args(), size()); }
    std::pair<double, Assignment> solve() const {
        return find_optimal_bijection(n_threads, n_iterations_per_thread, counters, redset, tpcds, index, R, T);
    }
};

template <typename Error>
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

struct BrokenCase {
    const char* name;
    std::function<void(Call&)> change;
    std::string message;
};

class BrokenLimit : public ::testing::TestWithParam<BrokenCase> {};

}  // namespace

TEST(Validate, TheBaseCallIsValid) { EXPECT_NO_THROW(Call{}.validate()); }

TEST_P(BrokenLimit, IsRefusedBeforeAnyThreadStarts) {
    Call call;
    GetParam().change(call);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { call.validate(); }), GetParam().message);
    // The driver refuses it the same way, before building anything.
    EXPECT_EQ(message_of<std::invalid_argument>([&] { call.solve(); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenLimit,
    ::testing::Values(
        BrokenCase{"CountersShort", [](Call& c) { c.counters.pop_back(); },
                   "redset_scanset_counters has 3 entries, fewer than the 4 of redset_scansets"},
        BrokenCase{"RedsetIdAboveR", [](Call& c) { c.redset[3][1] = 9; },
                   "redset_scansets[3][1] is table 9, outside 1..5"},
        BrokenCase{"RedsetIdZero", [](Call& c) { c.redset[0][0] = 0; },
                   "redset_scansets[0][0] is table 0, outside 1..5"},
        BrokenCase{"TpcdsIdWithoutABit", [](Call& c) { c.tpcds[1].push_back(64); },
                   "tpcds_scansets[1][1] is table 64, outside 0..63, the ids that fit the bitsets of "
                   "max(n_redset_tables, n_tpcds_tables) = 5"},
        BrokenCase{"IndexShort", [](Call& c) { c.index.pop_back(); },
                   "r_table_to_scansets has 5 entries, but n_redset_tables is 5, which needs entries 0..5"},
        BrokenCase{"IndexShortForHugeR", [](Call& c) { c.R = huge; },
                   "r_table_to_scansets has 6 entries, but n_redset_tables is 9223372036854775808, which needs "
                   "entries 0..9223372036854775808"},
        BrokenCase{"IndexListsNoSuchScanset", [](Call& c) { c.index[4] = {2, 7}; },
                   "r_table_to_scansets[4][1] is scanset 7, but redset_scansets has 4 entries"},
        BrokenCase{"IndexRepeatsAScanset", [](Call& c) { c.index[2] = {0, 1, 0}; },
                   "r_table_to_scansets[2][2] is scanset 0 again: each scanset must be listed once"},
        BrokenCase{"IndexMissesAHolder", [](Call& c) { c.index[5] = {2}; },
                   "r_table_to_scansets[5] does not list scanset 3, which holds table 5"},
        BrokenCase{"NoTpcdsTables", [](Call& c) { c.T = 0; },
                   "n_tpcds_tables is 0, so the 5 redset tables have no TPC-DS table to map onto"},
        BrokenCase{"TooManyThreads", [](Call& c) { c.n_threads = max_threads + 1; },
                   "n_threads is 4097, above the limit of 4096 threads"},
        BrokenCase{"TooManyRestarts", [](Call& c) { c.n_iterations_per_thread = max_restarts_per_thread + 1; },
                   "n_iterations_per_thread is 4294967297, above the limit of 4294967296 restarts per thread"},
        BrokenCase{"PassTooLarge", [](Call& c) { c.T = std::uint64_t{1} << 40; },
                   "n_redset_tables = 5 with n_tpcds_tables = 1099511627776 is too large a search: one "
                   "climbing pass prices 5 x 1099511627775 moves on bitsets of 17179869185 words, above the "
                   "limit of 1099511627776 word steps per pass"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs inside the limits: the table index may list scansets that do not
// hold the table, and entry 0 and entries past n_redset_tables are never
// read; such extras change no result.
TEST(Validate, ExtraIndexEntriesAreAllowedAndChangeNothing) {
    Call clean;
    clean.n_threads = 1;  // one worker: no tie between workers to settle by timing
    clean.n_iterations_per_thread = 4;
    Call extra = clean;
    extra.index[0] = {9, 9, 9};
    extra.index[3] = {2, 1, 2, 0};  // scansets 0 and 2 do not hold table 3
    extra.index.push_back({42, 42});
    extra.counters.push_back(7);  // more counters than scansets
    extra.tpcds.push_back({63, 0});  // ids above n_tpcds_tables that fit the bitset
    Call clean_with_tpcds = clean;
    clean_with_tpcds.tpcds.push_back({63, 0});
    EXPECT_NO_THROW(extra.validate());
    EXPECT_EQ(extra.solve(), clean_with_tpcds.solve());
}

struct AllowedCase {
    const char* name;
    std::function<void(Call&)> change;
};

class AllowedInput : public ::testing::TestWithParam<AllowedCase> {};

TEST_P(AllowedInput, IsAccepted) {
    Call call;
    GetParam().change(call);
    EXPECT_NO_THROW(call.validate());
}

// Counts that only matter once workers climb are checked only then.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowedInput,
    ::testing::Values(
        AllowedCase{"EmptyCall", [](Call& c) { c = Call{0, 0, {}, {}, {}, {}, 0, 0}; }},
        AllowedCase{"NoRedsetTablesNoIndex", [](Call& c) { c.R = 0, c.redset = {{}}, c.index = {}; }},
        AllowedCase{"NoTpcdsTablesWithoutThreads", [](Call& c) { c.T = 0, c.n_threads = 0; }},
        AllowedCase{"NoTpcdsTablesWithoutRestarts", [](Call& c) { c.T = 0, c.n_iterations_per_thread = 0; }},
        AllowedCase{"NoTablesAtAll", [](Call& c) { c.T = 0, c.R = 0, c.redset = {{}, {}}, c.index = {{}}; }},
        AllowedCase{"ThreadCap", [](Call& c) { c.n_threads = max_threads, c.n_iterations_per_thread = 0; }},
        AllowedCase{"RestartCap", [](Call& c) { c.n_iterations_per_thread = max_restarts_per_thread; }},
        AllowedCase{"HugeRestartsWithoutThreads",
                    [](Call& c) { c.n_threads = 0, c.n_iterations_per_thread = ~std::uint64_t{0}; }},
        AllowedCase{"HugePassWithoutRestarts",
                    [](Call& c) {
                        c.T = std::uint64_t{1} << 40, c.n_iterations_per_thread = 0;
                        c.redset = {}, c.tpcds = {}, c.index = Lists(6);
                    }},
        AllowedCase{"HugeTpcdsCountWithNothingToBuild",
                    [](Call& c) { c.T = huge, c.R = 0, c.redset = {}, c.tpcds = {}, c.index = {{}}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Validate, NoTablesAtAllStillSearches) {
    Call call;
    call.T = 0, call.R = 0, call.redset = {{}, {}}, call.index = {{}};
    call.tpcds = {{1}};
    // Each of the two empty scansets is at distance 1 from {1}: 1*1 + 2*1.
    EXPECT_EQ(call.solve(), (std::pair<double, Assignment>{3.0, {}}));
}

// The memory bound: before anything is built it counts the problem's
// bitsets (the tree's nodes; redset scansets keep their ids alone) and each climbing thread's
// assignments, saturating instead of wrapping; the estimate of a prepared
// search adds each climbing thread's evaluator (a mapped bitset for the
// literal one). A call over the machine's memory is a std::length_error with
// the figures.
TEST(SizeBound, MemoryEstimateGrowsWithBitsetsAndThreadsAndSaturates) {
    Call c;
    const std::uint64_t kib64 = std::uint64_t{1} << 16;
    c.T = 64 * (kib64 / 8);  // bitsets of 64 KiB (+ 1 word)
    auto lower = [&](std::uint64_t threads) {
        return search_memory_lower_bound(c.args(), SearchSize{threads, 2, threads});
    };
    EXPECT_GE(lower(0), 3 * kib64);  // 3 TPC-DS bitsets
    EXPECT_LT(lower(0), 4 * kib64);
    EXPECT_GT(lower(1), lower(0));
    auto estimate = [&](std::uint64_t threads) {
        return search_memory_bytes(c.args(), SearchSize{threads, 2, threads}, 0, Engine::automatic);
    };
    EXPECT_GE(estimate(3) - estimate(2), kib64);
    // Threads that make no restart hold no working memory.
    EXPECT_EQ(search_memory_bytes(c.args(), SearchSize{3, 0, 3}, 0, Engine::automatic), lower(0));
    c.T = ~std::uint64_t{0};  // 12 bitsets of 2^61 bytes
    c.tpcds.resize(12);
    EXPECT_EQ(search_memory_lower_bound(c.args(), SearchSize{0, 2, 0}), ~std::uint64_t{0});
    c.T = 0;
    c.R = huge;  // assignments of 2^63 entries
    EXPECT_EQ(search_memory_lower_bound(c.args(), SearchSize{1, 2, 1}), ~std::uint64_t{0});
}

TEST(SizeBound, CallOverTheMemoryIsALengthErrorWithTheFigures) {
    Call c;
    c.n_threads = 3;
    c.T = 640;  // bitsets of 11 words
    const std::uint64_t needed = search_memory_lower_bound(c.args(), c.size());
    auto check = [&](std::uint64_t memory) { check_search_size(c.args(), c.size(), memory); };
    EXPECT_NO_THROW(check(needed));
    EXPECT_EQ(message_of<std::length_error>([&] { check(needed - 1); }),
              "the search needs at least " + std::to_string(needed) +
                  " bytes of memory (bitsets of 11 words for 4 redset and 3 TPC-DS scansets, working memory of 3 "
                  "threads), more than the " +
                  std::to_string(needed - 1) + " bytes of this machine");
}

// A count of 2^63 TPC-DS tables, with nothing else wrong, ends in the memory
// bound on any machine, without threads and before anything is allocated.
TEST(SizeBound, HugeTpcdsCountIsRefusedBeforeAllocating) {
    Call c;
    c.n_threads = 0;
    c.T = huge;
    const std::uint64_t needed = search_memory_lower_bound(c.args(), c.size());
    EXPECT_GT(needed, std::uint64_t{3} << 59);  // 3 bitsets of 2^60 bytes
    EXPECT_EQ(message_of<std::length_error>([&] { c.solve(); }),
              "the search needs at least " + std::to_string(needed) +
                  " bytes of memory (bitsets of 144115188075855873 words for 4 redset and 3 TPC-DS scansets, "
                  "working memory of 0 threads), more than the " +
                  std::to_string(physical_memory_bytes()) + " bytes of this machine");
}
