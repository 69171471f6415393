// Runs one body per thread index on its own thread, joins every thread in
// start order and carries the first error raised on any of them (or the
// failure to start one) back to the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace corvanta {

// Name of the threads the search starts (at most 15 characters).
inline constexpr char search_thread_name[] = "corvanta-search";

// A std::thread running `entry` under the search threads' name, so that tools
// (top -H, py-spy, /proc) tell them apart.
std::thread start_search_thread(std::function<void()> entry);

// Starts a thread running `entry`. The search starts std::threads; a test
// may pass a starter that fails, as the system does when it runs out of
// threads.
using ThreadStarter = std::function<std::thread(std::function<void()> entry)>;

// Starts body(0) .. body(n_threads - 1) on n_threads threads. When a body
// throws or a thread cannot be started, `stop` is raised so the others may
// end early; no further thread is started, and once every started thread is
// joined the first error is rethrown.
void run_on_threads(std::uint64_t n_threads, const std::function<void(std::uint64_t)>& body,
                    std::atomic<bool>& stop);
void run_on_threads(std::uint64_t n_threads, const std::function<void(std::uint64_t)>& body,
                    std::atomic<bool>& stop, const ThreadStarter& start_thread);

}  // namespace corvanta
