// The background search: same per-worker bests as the synchronous worker set
// whatever the thread count, a prompt stop, and no thread outliving the
// object.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <stdexcept>

#include "run/background_proof.hpp"
#include "run/background_search.hpp"
#include "run/thread_runner.hpp"
#include "run/worker_set.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;

namespace {

// R tables, n scansets of 1..5 tables with counters 1..9, against m TPC-DS
// scansets of 1..4 tables over T tables.
Inputs random_problem(std::uint64_t seed, std::uint64_t R, std::uint64_t T, int n, int m) {
    return corvanta_test::random_inputs(seed, {.R = R, .T = T, .n = n, .m = m});
}


}  // namespace

TEST(BackgroundSearch, GivesTheWorkerSetsBestsWhateverTheThreadCount) {
    const Inputs p = random_problem(7, 12, 8, 30, 15);
    const Ids workers{5, 0, 3, 1, 1001};
    const std::vector<WorkerBest> expected =
        run_worker_set(workers, 1, 3, p.counters, p.redset, p.tpcds, p.index, p.R, p.T);
    for (std::uint64_t threads : {1, 2, 8}) {
        BackgroundSearch search(workers, threads, 3, p.args());
        EXPECT_TRUE(search.wait_for(60.0));
        EXPECT_EQ(search.restarts_total(), 15u);
        EXPECT_EQ(search.restarts_done(), 15u);
        const std::vector<WorkerBest> got = search.results();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].distance, expected[i].distance) << "worker " << workers[i];
            EXPECT_EQ(got[i].assignment, expected[i].assignment) << "worker " << workers[i];
        }
        EXPECT_EQ(search.results().size(), got.size());  // results can be read again
    }
}

TEST(BackgroundSearch, NoWorkersFinishesAtOnceWithNoResults) {
    const Inputs p = random_problem(1, 3, 3, 4, 2);
    BackgroundSearch search({}, 0, 5, p.args());
    EXPECT_TRUE(search.wait_for(10.0));
    EXPECT_EQ(search.restarts_total(), 0u);
    EXPECT_TRUE(search.results().empty());
}

TEST(BackgroundSearch, WorkersWithoutThreadsAreRefused) {
    const Inputs p = random_problem(1, 3, 3, 4, 2);
    EXPECT_THROW(BackgroundSearch({0}, 0, 1, p.args()),
                 std::invalid_argument);
    // The synchronous worker set too: no thread would run them, so no best.
    EXPECT_THROW(run_worker_set({0}, 0, 1, p.counters, p.redset, p.tpcds, p.index, p.R, p.T),
                 std::invalid_argument);
}

// The threads of this process named like the search threads.
static int search_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        count += std::getline(comm, name) && name == search_thread_name;
    }
    return count;
}

// A search that would take minutes stops within a candidate table's work.
TEST(BackgroundSearch, StopEndsALongSearchPromptly) {
    const Inputs p = random_problem(3, 400, 24, 3000, 100);
    BackgroundSearch search({0, 1, 2, 3}, 2, 100000, p.args());
    EXPECT_FALSE(search.wait_for(0.2));
    EXPECT_FALSE(search.wait_for(-1.0));
    // The coordinating thread and the two climbing threads carry the name.
    EXPECT_EQ(search_threads(), 3);
    const auto asked = std::chrono::steady_clock::now();
    search.stop();
    EXPECT_TRUE(search.wait_for(5.0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("stop to end of search: %.4f s\n", seconds);
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(search.restarts_done(), search.restarts_total());
    EXPECT_THROW(search.results(), std::runtime_error);
}

TEST(BackgroundSearch, DestroyingARunningSearchStopsAndJoinsIt) {
    const Inputs p = random_problem(4, 300, 24, 2000, 100);
    const auto begun = std::chrono::steady_clock::now();
    {
        BackgroundSearch search({0, 1}, 2, 100000, p.args());
        search.wait_for(0.1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(seconds, 5.0);
}

// The exact method's walk in the background: the answer of branch_and_bound
// on a small problem, and on one that would take far longer, a prompt stop
// that keeps the best found with a lower bound below it.
TEST(BackgroundProof, GivesTheWalksAnswerAndStopsPromptly) {
    const Inputs small = random_problem(5, 6, 5, 12, 6);
    BackgroundProof proof(small.args(), {}, std::nullopt);
    EXPECT_TRUE(proof.wait_for(30.0));
    const BranchAndBoundResult background = proof.result();
    const BranchAndBoundResult direct =
        branch_and_bound(small.counters, small.redset, small.tpcds, small.R, small.T);
    EXPECT_TRUE(background.proven_optimal);
    EXPECT_EQ(background.distance, direct.distance);
    EXPECT_EQ(background.assignment, direct.assignment);

    const Inputs large = random_problem(6, 60, 24, 300, 60);
    BackgroundProof long_walk(large.args(), {}, std::nullopt);
    EXPECT_FALSE(long_walk.wait_for(0.2));
    long_walk.stop();
    EXPECT_TRUE(long_walk.wait_for(5.0));
    const BranchAndBoundResult stopped = long_walk.result();
    EXPECT_FALSE(stopped.proven_optimal);
    EXPECT_LE(stopped.lower_bound, stopped.distance);
    EXPECT_EQ(stopped.assignment.size(), large.R);

    EXPECT_THROW(BackgroundProof(small.args(), {}, -1.0), std::invalid_argument);
}
