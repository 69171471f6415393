// What the strategies share with whoever runs them: the stop and time-up
// signals, the count of finished units of work, and a worker's best.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "problem/assignment.hpp"

namespace corvanta {

// Signals between the threads of one search and whoever runs them: a request
// to stop early (checked between candidate tables), whether the time limit
// raised it, and a count of finished units of work (restarts or iterations).
// The time limit sets `time_up` before it raises `stop`, with release order.
struct SearchControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> time_up{false};
    // Raised before `stop` when a worker reached a total of 0, the lowest
    // there is: the others keep their bests, as at the time limit.
    std::atomic<bool> solved{false};
    // Set when cooperating chains ended because they agreed on their best
    // (WorkPlan::agree_after).
    std::atomic<bool> agreed{false};
    std::atomic<std::uint64_t> work_done{0};
};

// A worker's best over its finished units of work (+infinity, empty when none
// ended below +infinity), and how many units it finished.
struct WorkerBest {
    double distance = std::numeric_limits<double>::infinity();
    Assignment assignment;
    std::uint64_t work_done = 0;
};

// A work budget that only the time limit ends.
inline constexpr std::uint64_t unlimited_work = std::numeric_limits<std::uint64_t>::max();

// Once a strategy has seen `stop`: true when the time limit (or a total of
// 0) raised it, so the worker keeps its best of the units it finished; false
// for any other stop.
inline bool out_of_time(const SearchControl* control) {
    return control && control->stop.load(std::memory_order_acquire) &&
           (control->time_up.load(std::memory_order_relaxed) || control->solved.load(std::memory_order_relaxed));
}

inline void count_work(SearchControl* control) {
    if (control) control->work_done.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace corvanta
