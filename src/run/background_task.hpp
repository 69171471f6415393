// One call run on a thread of its own: its result or error kept, waited for with a timeout, joined once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "run/thread_runner.hpp"

namespace corvanta {

// `seconds` as a wait's timeout: below 0 or NaN waits not at all, above
// 1e9 seconds (some 30 years) waits that long.
std::chrono::steady_clock::duration wait_timeout(double seconds);

// Starts `call` on a search thread on construction. The owner that hands
// the call its own members declares the task after them, so that it starts
// last and, destroyed first, joins before they go; an owner that can make
// the call end early asks it to before the task is destroyed, since the
// destructor waits for the call to end.
template <typename Result>
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<Result()> call) {
        thread_ = start_search_thread([this, call = std::move(call)] {
            try {
                result_.emplace(call());
            } catch (...) {
                error_ = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(state_mutex_);
                finished_ = true;
            }
            finished_changed_.notify_all();
        });
    }
    ~BackgroundTask() { join(); }

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Waits at most `seconds` (see wait_timeout); true once the call has ended.
    bool wait_for(double seconds) {
        std::unique_lock<std::mutex> lock(state_mutex_);
        return finished_changed_.wait_for(lock, wait_timeout(seconds), [this] { return finished_; });
    }

    // Waits until the thread has ended; safe from several threads at once.
    void join() {
        std::lock_guard<std::mutex> lock(join_mutex_);
        if (thread_.joinable()) thread_.join();
    }

    // Joins, then gives the call's result or rethrows its error.
    const Result& result() {
        join();
        if (error_) std::rethrow_exception(error_);
        return *result_;
    }

private:
    std::optional<Result> result_;
    std::exception_ptr error_;

    std::mutex state_mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;

    std::mutex join_mutex_;
    std::thread thread_;  // started last
};

}  // namespace corvanta
