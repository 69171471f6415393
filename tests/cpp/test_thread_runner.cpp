// Errors on the search threads: a body that throws, or a thread that cannot
// be started, ends in that error on the calling thread once every started
// thread has been joined.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "run/driver.hpp"
#include "run/thread_runner.hpp"
#include "problem.hpp"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

// Counts the bodies that began and ended. A body that does not fail waits
// for the stop request and then lingers a little, so an early return of
// run_on_threads would leave `ended` short of `began`.
struct Tally {
    std::atomic<int> began{0};
    std::atomic<int> ended{0};

    void wait_for_stop(const std::atomic<bool>& stop) {
        ++began;
        while (!stop.load()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        ++ended;
    }
};

void throw_bad_alloc() { throw std::bad_alloc(); }
void throw_runtime_error() { throw std::runtime_error("worker 3 gave up"); }

struct BodyFailure {
    const char* name;
    void (*raise)();
    const char* what;
};

class FailingBody : public ::testing::TestWithParam<BodyFailure> {};

}  // namespace

TEST_P(FailingBody, ReachesTheCallerAfterEveryThreadIsJoined) {
    Tally tally;
    std::atomic<bool> stop{false};
    auto body = [&](std::uint64_t i) {
        if (i == 3) {
            ++tally.began;
            ++tally.ended;
            GetParam().raise();
        }
        tally.wait_for_stop(stop);
    };
    std::string caught;
    try {
        run_on_threads(6, body, stop);
    } catch (const std::exception& e) {
        caught = e.what();
    }
    EXPECT_EQ(caught, GetParam().what);
    EXPECT_TRUE(stop.load());
    EXPECT_GE(tally.began.load(), 4);  // bodies 0..3 at least; later ones may be skipped
    EXPECT_EQ(tally.ended.load(), tally.began.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingBody,
                         ::testing::Values(BodyFailure{"BadAlloc", throw_bad_alloc, "std::bad_alloc"},
                                           BodyFailure{"RuntimeError", throw_runtime_error, "worker 3 gave up"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadRunner, TheErrorKeepsItsType) {
    std::atomic<bool> stop{false};
    EXPECT_THROW(run_on_threads(2, [](std::uint64_t i) { if (i == 1) throw_bad_alloc(); }, stop), std::bad_alloc);
}

// Start k fails as the system fails when it runs out of threads: the k
// running threads are stopped and joined, and the system error reaches the
// caller.
TEST(ThreadRunner, StartFailureJoinsTheStartedThreadsAndRethrows) {
    for (const int k : {0, 1, 3}) {
        Tally tally;
        std::atomic<bool> stop{false};
        int starts = 0;
        const ThreadStarter failing_start = [&](std::function<void()> entry) {
            if (starts++ == k) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
            return std::thread(std::move(entry));
        };
        try {
            run_on_threads(6, [&](std::uint64_t) { tally.wait_for_stop(stop); }, stop, failing_start);
            ADD_FAILURE() << "no error for start " << k;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_EQ(starts, k + 1);
        EXPECT_EQ(tally.began.load(), k);
        EXPECT_EQ(tally.ended.load(), k);
    }
}

TEST(ThreadRunner, BodiesThatSucceedRunOncePerIndex) {
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> runs(40);
    run_on_threads(40, [&](std::uint64_t i) { ++runs[i]; }, stop);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_FALSE(stop.load());
    run_on_threads(0, [&](std::uint64_t) { ADD_FAILURE(); }, stop);
}

// The real worker, given inputs the argument checks would refuse, fails on
// its thread; the failure reaches the caller and the shared best is left as
// it was.
TEST(ThreadRunner, AWorkerOnBrokenInputsFailsOnTheCaller) {
    std::mutex best_mutex;
    double best_distance = 5.0;
    Assignment best_assignment{{1, 1}};
    SearchControl control;
    for (const std::uint64_t T : {std::uint64_t{2}, std::uint64_t{0}}) {
        // Table 7 has no assignment (R = 1).
        const Problem problem = corvanta_test::Inputs{{1}, {{1, 7}}, {{1}}, {{}, {0}}, 1, T}.build();
        control.stop = false;
        auto body = [&](std::uint64_t i) {
            hill_climbing_worker(i, 3, problem, Evaluation{}, best_mutex, best_distance, best_assignment, &control);
        };
        if (T == 0) {
            EXPECT_THROW(run_on_threads(3, body, control.stop), std::invalid_argument);  // empty draw range
        } else {
            EXPECT_THROW(run_on_threads(3, body, control.stop), std::out_of_range);
        }
        EXPECT_EQ(best_distance, 5.0);
        EXPECT_EQ(best_assignment, (Assignment{{1, 1}}));
    }
}

#ifdef CORVANTA_TEST_MAX_THREAD_STACK
// Builds for a platform with small default thread stacks (musl: 128 KiB)
// check that the search threads really get them, so that the tests of deep
// trees and long searches run on the stacks the product has there.
TEST(ThreadRunner, SearchThreadsRunOnThePlatformDefaultStack) {
    std::atomic<bool> stop{false};
    std::size_t stack = 0;
    run_on_threads(1, [&](std::uint64_t) {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        EXPECT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
    }, stop);
    EXPECT_GT(stack, 0u);
    EXPECT_LE(stack, std::size_t{CORVANTA_TEST_MAX_THREAD_STACK});
}
#endif
