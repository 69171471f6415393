// Thread start, join and error carrying for the search threads.
#include "run/thread_runner.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

namespace corvanta {

std::thread start_search_thread(std::function<void()> entry) {
    // The callable is moved into the thread's own closure, so it stays alive after this function
    // returns.
    return std::thread([entry = std::move(entry)] {
        // Called inside the new thread because pthread_self names the thread that runs it.
        pthread_setname_np(pthread_self(), search_thread_name);
        entry();
    });
}

void run_on_threads(std::uint64_t n_threads, const std::function<void(std::uint64_t)>& body,
                    std::atomic<bool>& stop) {
    run_on_threads(n_threads, body, stop, start_search_thread);
}

void run_on_threads(std::uint64_t n_threads, const std::function<void(std::uint64_t)>& body,
                    std::atomic<bool>& stop, const ThreadStarter& start_thread) {
    std::mutex error_mutex;
    std::exception_ptr first_error;
    auto record = [&](std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!first_error) first_error = std::move(error);
        stop.store(true);
    };

    std::vector<std::thread> threads;
    // A `stop` raised beforehand starts no thread at all, and the call then returns without an
    // error.
    for (std::uint64_t i = 0; i < n_threads && !stop.load(); ++i) {
        try {
            // Room for the handle first: a started thread must never lack one.
            if (threads.size() == threads.capacity()) {
                // Capacity grows 8, 16, 32, so the push below never reallocates.
                threads.reserve(std::max<std::size_t>(8, 2 * threads.size()));
            }
            // `i` is copied because the loop changes it; the references hold because every thread
            // is joined before this function returns.
            threads.push_back(start_thread([&body, &record, i] {
                try {
                    body(i);
                } catch (...) {
                    // An exception leaving a thread's function would end the process, so it is
                    // stored here instead.
                    record(std::current_exception());
                }
            }));
        } catch (...) {
            // Recorded rather than thrown, so the threads already running are still joined.
            record(std::current_exception());
            break;
        }
    }
    for (std::thread& thread : threads) thread.join();
    // Read without the mutex, as no thread is left to write it.
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace corvanta
