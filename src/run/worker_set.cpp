// A pool of threads working through a list of worker indices, with the timer
// of a time-limited search.
#include "run/worker_set.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <time.h>

#include "run/thread_runner.hpp"

namespace corvanta {

namespace {

// Runs listed workers on a pool of threads and gives back one best per list position.
// prepare_worker_set rejects a bad thread count or plan, and its prepared search goes to
// run_worker_pool, where threads draw positions from an atomic counter. A time limit is kept by a
// Timer thread writing to the same SearchControl the workers are given, so time_up later tells a
// passed limit from an outside stop. The run_worker_set overloads do both steps with a control of
// their own and turn empty results into default ones.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Raises control.time_up, then control.stop, once `seconds` have passed
// (of wall time, or of the process's CPU time, looked at every 5 ms), unless
// it is ended first. The destructor ends and joins it.
class Timer {
public:
    // Both deadlines are fixed before the thread starts, so its start-up counts against the limit.
    // CPU time used earlier does not: a process that has used 0.5 s and is given 2 s times out at
    // 2.5 s.
    Timer(double seconds, bool cpu_time, SearchControl& control) {
        // Long enough to be "forever", short enough not to overflow the clock.
        const double longest = 1e9;
        seconds = std::min(seconds, longest);
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        const double cpu_deadline = process_cpu_seconds() + seconds;
        thread_ = start_search_thread([this, deadline, cpu_time, cpu_deadline, &control] {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto ended = [this] { return ended_; };
            bool up = false;
            if (cpu_time) {
                // wait_for returns the predicate, so false means 5 ms went by without an end and
                // the CPU clock is read again. With four busy threads a 2 s limit is reached after
                // about 0.5 s of wall time.
                while (!ended_changed_.wait_for(lock, std::chrono::milliseconds(5), ended)) {
                    if (process_cpu_seconds() >= cpu_deadline) {
                        up = true;
                        break;
                    }
                }
            } else {
                // False at the deadline means ended_ was still unset, so the limit has passed;
                // true means the destructor came first.
                up = !ended_changed_.wait_until(lock, deadline, ended);
            }
            if (up) {
                // time_up goes first and stop is a release store, so a thread that sees stop
                // through an acquire load also sees time_up.
                control.time_up.store(true, std::memory_order_relaxed);
                control.stop.store(true, std::memory_order_release);
            }
        });
    }
    ~Timer() {
        {
            // Taking the mutex keeps the change from falling between the timer thread's check of
            // ended_ and its sleep; a notification lost there could leave join() waiting for the
            // deadline.
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        thread_.join();
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace

SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts) {
    return worker_set_size(n_workers, n_threads, restarts_plan(n_restarts));
}

PreparedSearch prepare_worker_set(const ProblemArguments& args, std::uint64_t n_workers, std::uint64_t n_threads,
                                  const WorkPlan& plan, Engine engine) {
    // Zero threads are accepted with zero workers, as the pool is then empty.
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    check_work_plan(plan, n_workers);
    return prepare_search(args, worker_set_size(n_workers, n_threads, plan), n_workers, engine, plan.method);
}

std::vector<std::optional<WorkerBest>> run_worker_pool(const PreparedSearch& search,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t n_threads, const WorkPlan& plan,
                                                       SearchControl& control) {
    std::vector<std::optional<WorkerBest>> bests(worker_indices.size());
    // Each next++ gives a position to a single thread, so no two threads write the same slot of
    // bests and it needs no lock.
    std::atomic<std::size_t> next{0};
    const std::uint64_t pool = std::min<std::uint64_t>(n_threads, worker_indices.size());
    std::optional<Timer> timer;
    // Started before the pool, and destroyed on return or exception, which joins its thread while
    // the caller's control still exists.
    if (plan.time_limit && pool > 0) timer.emplace(*plan.time_limit, plan.cpu_time_limit, control);
    run_on_threads(
        pool,
        [&](std::uint64_t) {
            with_evaluator(search.problem, search.evaluation, [&](auto& evaluator) {
                // A thread leaves on its first position past the end: 3 workers on 2 threads take
                // next to 5 when nothing stops them.
                for (std::size_t i = next++; i < worker_indices.size(); i = next++) {
                    // The budget goes by list position, not by worker index: in the list {7, 9},
                    // worker 9 gets budget_of(1) and fills bests[1].
                    std::optional<WorkerBest> best = run_strategy(evaluator, search.problem, plan.method,
                                                                  worker_indices[i], plan.budget_of(i), plan.ils,
                                                                  &control);
                    if (!best) return;  // stopped
                    bests[i] = std::move(best);
                }
            });
        },
        control.stop);
    // The time limit can pass before a thread takes up a worker at all;
    // such a worker finished nothing, like one the limit stopped at once.
    if (out_of_time(&control)) {
        for (std::optional<WorkerBest>& best : bests) {
            // Fills empty slots only, so results already stored are kept.
            if (!best) best = WorkerBest{};
        }
    }
    return bests;
}

std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices, std::uint64_t n_threads,
                                       const WorkPlan& plan, const ProblemArguments& args, Engine engine) {
    const PreparedSearch search = prepare_worker_set(args, worker_indices.size(), n_threads, plan, engine);
    SearchControl control;
    std::vector<std::optional<WorkerBest>> found = run_worker_pool(search, worker_indices, n_threads, plan, control);
    std::vector<WorkerBest> bests(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // An empty slot leaves the default WorkerBest in place, so positions still match
        // worker_indices.
        if (found[i]) bests[i] = std::move(*found[i]);
    }
    return bests;
}

std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices,
                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                       const std::vector<std::uint64_t>& redset_scanset_counters,
                                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                       Engine engine, const TableTargets& allowed) {
    // An empty `allowed` becomes a null pointer, meaning no restriction.
    const ProblemArguments args{redset_scanset_counters, redset_scansets, tpcds_scansets,
                                r_table_to_scansets,     n_redset_tables, n_tpcds_tables,
                                allowed.empty() ? nullptr : &allowed};
    return run_worker_set(worker_indices, n_threads, restarts_plan(n_restarts), args, engine);
}

}  // namespace corvanta
