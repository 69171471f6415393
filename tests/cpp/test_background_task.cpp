// The background task: the call's result or its error, waits that time out
// while it runs, and a destructor that waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run/background_task.hpp"

using namespace corvanta;

namespace {

double seconds_since(std::chrono::steady_clock::time_point begun) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

// Spins until `flag` is raised (the call a test holds open).
void wait_until(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(BackgroundTask, GivesTheResultOrRethrowsTheErrorEveryTime) {
    BackgroundTask<std::vector<int>> task([] { return std::vector<int>{3, 1, 2}; });
    EXPECT_EQ(task.result(), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(task.result(), (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(task.wait_for(0.0));

    BackgroundTask<int> failing([]() -> int { throw std::length_error("too long"); });
    for (int i = 0; i < 2; ++i) {
        try {
            failing.result();
            ADD_FAILURE() << "no error";
        } catch (const std::length_error& error) {
            EXPECT_EQ(std::string(error.what()), "too long");
        }
    }
}

TEST(BackgroundTask, WaitTimesOutWhileTheCallRunsAndEndsWhenItEnds) {
    std::atomic<bool> release{false};
    BackgroundTask<int> task([&] {
        wait_until(release);
        return 7;
    });
    auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(task.wait_for(0.1));
    EXPECT_GE(seconds_since(begun), 0.09);
    // No wait at all for a negative or NaN timeout.
    for (const double seconds : {-1.0, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
        begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(task.wait_for(seconds)) << seconds;
        EXPECT_LT(seconds_since(begun), 1.0) << seconds;
    }
    // A wait far beyond any clock's range still ends when the call does.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.store(true);
    });
    begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(task.wait_for(std::numeric_limits<double>::infinity()));
    EXPECT_LT(seconds_since(begun), 10.0);
    releaser.join();
    EXPECT_EQ(task.result(), 7);
}

TEST(BackgroundTask, JoinsFromSeveralThreadsAndOnDestruction) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    {
        BackgroundTask<int> task([&] {
            wait_until(release);
            ended.store(true);
            return 1;
        });
        std::vector<std::thread> joiners;
        for (int i = 0; i < 3; ++i) joiners.emplace_back([&] { task.join(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.store(true);
        for (std::thread& joiner : joiners) joiner.join();
        EXPECT_TRUE(ended.load());
    }

    ended.store(false);
    {
        BackgroundTask<int> task([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended.store(true);
            return 2;
        });
    }  // destroyed without a wait or a join: it waits for the call
    EXPECT_TRUE(ended.load());
}
