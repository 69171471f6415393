// A pool of threads working through a list of worker indices, with the timer
// of a time-limited search.
#include "run/worker_set.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <time.h>

#include "evaluate/target_bitsets.hpp"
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

// The cooperating chains of `worker_indices`: every chain works in stretches
// of `interval` iterations; when all have finished one (or their budget),
// the chains share their best (share_bests) and go on. The stretches are
// fixed by the work alone, so the answer does not depend on the threads or
// on which thread works which chain. A chain that reaches 0 stops them all
// at once: of two chains that could reach 0 in one stretch, which gets there
// first is then a matter of timing (the total, 0, is not).
// `starts`, when given, holds each chain's start (an assignment of the
// problem and its total): the chain goes on from it as from a fresh start.
// `kept`, when given and not empty, holds the chains' runs on this search's
// problem, which go on from where they stand (the budgets count the work
// they have done; the sharing points stay where they fall for a run worked
// in one go) and keep their state: each best returned is a copy. Given
// empty, it receives the runs built here.
using ChainRuns = std::vector<std::unique_ptr<IlsRun>>;

std::vector<std::optional<WorkerBest>> run_cooperating(const PreparedSearch& search,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t pool, const WorkPlan& plan,
                                                       SearchControl& control,
                                                       const std::vector<WorkerBest>* starts = nullptr,
                                                       ChainRuns* kept = nullptr) {
    const Problem& problem = search.problem;
    const std::size_t k = worker_indices.size();
    const std::uint64_t interval = share_interval_of(plan.ils, problem.n_redset_tables);
    const std::uint64_t agree_points = agreement_points(plan.agree_after, interval, k);
    ChainRuns built;
    ChainRuns& runs = kept ? *kept : built;
    if (runs.empty()) {
        runs.reserve(k);
        for (std::size_t i = 0; i < k; ++i) {
            runs.push_back(std::make_unique<IlsRun>(problem, plan.ils, worker_indices[i]));
            if (starts && (*starts)[i].distance < std::numeric_limits<double>::infinity()) {
                runs[i]->adopt((*starts)[i].assignment, (*starts)[i].distance);
            }
        }
    }
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (const std::unique_ptr<IlsRun>& run : runs) least = std::min(least, run->best.work_done);
    std::vector<char> dropped(k, 0);  // stopped other than by the time limit
    SharingState sharing;
    // The first sharing point past the least work done.
    std::uint64_t until = saturating_add(saturating_mul(least / interval, interval), interval);
    bool done = false;
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = e;
        }
        control.stop.store(true);
    };
    auto at_sharing_point = [&]() noexcept {
        if (done) return;  // a thread that failed while the others finish
        try {
            next = 0;
            if (control.stop.load(std::memory_order_acquire)) {
                done = true;
                return;
            }
            std::vector<IlsRun*> chains;
            std::vector<std::uint64_t> budgets;
            for (std::size_t i = 0; i < k; ++i) {
                chains.push_back(runs[i].get());
                budgets.push_back(plan.budget_of(i));
            }
            const SharingOutcome outcome = share_bests(chains, worker_indices, budgets, sharing, agree_points);
            if (outcome == SharingOutcome::agreed) control.agreed.store(true);
            done = outcome != SharingOutcome::go_on;
            until = saturating_add(until, interval);
        } catch (...) {
            fail(std::current_exception());
            done = true;
        }
    };
    std::barrier sync(static_cast<std::ptrdiff_t>(pool), at_sharing_point);
    std::atomic<bool> launching{false};  // never raised: see below
    std::uint64_t started = 0;
    std::vector<std::optional<WorkerBest>> bests(k);
    run_on_threads(
        pool,
        [&](std::uint64_t) {
            try {
                with_evaluator(problem, search.evaluation, [&](auto& evaluator) {
                    while (!done) {
                        for (std::size_t i = next++; i < k; i = next++) {
                            if (dropped[i]) continue;
                            const std::uint64_t end = std::min(until, plan.budget_of(i));
                            if (advance_ils(evaluator, problem, *runs[i], end, &control) == Stretch::stopped &&
                                !out_of_time(&control)) {
                                dropped[i] = 1;
                            }
                            if (runs[i]->reached_zero) {
                                // Nothing lies below 0: every chain stops at
                                // once and keeps its best, as at the time limit.
                                control.solved.store(true, std::memory_order_relaxed);
                                control.stop.store(true, std::memory_order_release);
                            }
                        }
                        sync.arrive_and_wait();
                    }
                    for (std::size_t i = next++; i < k; i = next++) {
                        if (dropped[i]) continue;
                        if (!kept) {
                            bests[i] = finish_ils(evaluator, *runs[i]);
                            continue;
                        }
                        WorkerBest best = runs[i]->best;  // rescored as finish_ils does
                        if (best.distance < std::numeric_limits<double>::infinity()) {
                            evaluator.start(best.assignment, nullptr);
                            best.distance = evaluator.total();
                        }
                        bests[i] = std::move(best);
                    }
                });
            } catch (...) {
                fail(std::current_exception());
                sync.arrive_and_drop();
            }
        },
        // Every one of the pool's threads must start, or the barrier waits
        // for one that never comes: a chain that reaches 0 while the
        // threads are still starting raises control.stop, which must not
        // end the starting. A thread that cannot be started gives up its
        // place, and those of the threads after it, at the barrier.
        launching, [&](std::function<void()> entry) {
            try {
                std::thread thread = start_search_thread(std::move(entry));
                ++started;
                return thread;
            } catch (...) {
                fail(std::current_exception());
                for (std::uint64_t i = started; i < pool; ++i) sync.arrive_and_drop();
                throw;
            }
        });
    if (error) std::rethrow_exception(error);
    return bests;
}

// Prices the connected parts of a problem (entry c - 1 for part c) under an
// assignment: each scanset's counter times its distance to the nearest
// TPC-DS scanset (the ids at which the mapped scanset and the TPC-DS one
// differ, those outside 1..T always, plus every folded id), as the cost
// model prices it, but against the TPC-DS bitsets over 1..T alone: a mapped
// bitset as wide as the workload made pricing a large workload take
// seconds.
class PartPricer {
public:
    explicit PartPricer(const Problem& problem)
        : problem_(&problem), targets_(target_bitsets(problem)), scanset_part_(scanset_components(problem)) {}

    bool usable() const { return !targets_.extra.empty(); }

    std::vector<double> costs(const Assignment& assignment) const {
        const Problem& p = *problem_;
        std::vector<double> out(p.n_components, 0.0);
        std::vector<std::uint64_t> mapped;
        for (std::size_t s = 0; s < p.redset_scanset_list.size(); ++s) {
            if (scanset_part_[s] == 0) continue;
            out[scanset_part_[s] - 1] +=
                static_cast<double>(p.redset_scanset_counters[s]) *
                static_cast<double>(mapped_distance(targets_, p.redset_scanset_list[s], assignment, mapped));
        }
        return out;
    }

private:
    const Problem* problem_;
    TargetBitsets targets_;
    std::vector<std::uint64_t> scanset_part_;
};

// The total of `assignment` on the problem of `search`, from scratch.
double total_of(const PreparedSearch& search, const Assignment& assignment) {
    return with_evaluator(search.problem, search.evaluation, [&](auto& evaluator) {
        evaluator.start(assignment, nullptr);
        return evaluator.total();
    });
}

// Cooperating chains with the light phase of the plan (WorkPlan::light_work)
// before the search on the true counters. The phase begins with a probe of
// min(light_work, light_probe_work) iterations per chain: the chains of odd
// worker index search the light counters and those of even index the true
// ones, each kind cooperating among itself on its own share of the threads.
// When the two kinds' bests (the light one priced on the true counters)
// stand within light_probe_margin of each other, both go on side by side to
// the end of the first round (light_work iterations) before the phase
// decides. When the light chains' best is not below the true chains' best,
// the light counters lead astray: the true chains go on from where they
// stand as if there had been no probe, and the light ones on the true
// counters from fresh starts, so that the probe is all the phase costs
// (from their bests after a whole round: on snowflaked Zipf workloads the
// basins the light counters found, searched on the true counters, ended
// lower than fresh starts). Otherwise every chain searches the light
// counters in rounds of light_work iterations, from where it stands, while a
// round lowers the best on the true counters; then all chains cooperate on
// the true counters from their bests. On skewed planted workloads the light counters find the basin
// that the true ones hide. The rounds and their choices are fixed by the
// work alone, so a budget gives one answer on any number of threads and a
// time-limited run is replayed from its work. Each chain's work is the sum
// of its rounds'; its best is its lowest on the true counters, the earliest
// on ties. A round the time limit ends leaves what it has.
std::vector<std::optional<WorkerBest>> run_with_light_phase(const PreparedSearch& search,
                                                            const std::vector<std::uint64_t>& worker_indices,
                                                            std::uint64_t pool, const WorkPlan& plan,
                                                            SearchControl& control) {
    const std::size_t k = worker_indices.size();
    const std::uint64_t light =
        plan.light_work ? *plan.light_work
                        : default_light_work(search.problem.redset_scanset_counters);
    if (light == 0 || !search.light) return run_cooperating(search, worker_indices, pool, plan, control);
    const PreparedSearch& light_search = *search.light;
    constexpr double infinity = std::numeric_limits<double>::infinity();

    std::vector<WorkerBest> best(k);       // on the true counters; work_done: all rounds'
    std::vector<Assignment> standing(k);   // where each chain's last round left it
    std::vector<char> dropped(k, 0);       // stopped other than by the time limit
    // On a workload of several connected parts, each chain's best is kept
    // part by part: each part's lowest cost (on the true counters) over the
    // chain's rounds, and the best is the union of those parts' maps. The
    // light counters may serve one part and lead another astray; a best by
    // the total alone would trade one part's gain against the other's loss.
    const Problem& problem = search.problem;
    std::optional<PartPricer> pricer;
    if (problem.n_components > 1 && problem.table_index_sound) pricer.emplace(problem);
    const bool by_parts = pricer && pricer->usable();
    std::vector<std::vector<double>> part_best(k);
    std::vector<std::vector<std::uint64_t>> part_tables(by_parts ? problem.n_components : 0);
    if (by_parts) {
        for (std::uint64_t r = 1; r <= problem.n_redset_tables; ++r) {
            if (const std::uint64_t c = problem.table_component[r]) part_tables[c - 1].push_back(r);
        }
    }
    // Takes `found` (a round's best of chain i) into the chain's best.
    auto take = [&](std::size_t i, Assignment found, double total) {
        if (!by_parts || best[i].distance == infinity) {
            if (total < best[i].distance) {
                best[i].distance = total;
                best[i].assignment = std::move(found);
                if (by_parts) part_best[i] = pricer->costs(best[i].assignment);
            }
            return;
        }
        const std::vector<double> costs = pricer->costs(found);
        bool changed = false;
        for (std::size_t c = 0; c < costs.size(); ++c) {
            if (!(costs[c] < part_best[i][c])) continue;
            part_best[i][c] = costs[c];
            for (const std::uint64_t r : part_tables[c]) best[i].assignment[r] = found.at(r);
            changed = true;
        }
        if (changed) best[i].distance = total_of(search, best[i].assignment);
    };
    auto left_of = [&](std::size_t i) {
        const std::uint64_t budget = plan.budget_of(i);
        return budget == unlimited_work ? unlimited_work : budget - best[i].work_done;
    };

    // One round of the chains `members` (positions), of one kind, on its
    // share of the threads: at most `length` iterations each, from where
    // each stands (from a fresh start in the first round). `kept`, when
    // given, holds the chains' runs, which go on as they stand (empty: it
    // receives those of a first round); the runs count all the chain's work.
    auto run_round = [&](const std::vector<std::size_t>& members, bool on_light, std::uint64_t threads, bool first,
                         std::uint64_t length, ChainRuns* kept) {
        const PreparedSearch& kind = on_light ? light_search : search;
        const bool going_on = kept && !kept->empty();
        std::vector<std::uint64_t> ids;
        WorkPlan round = plan;
        round.agree_after = 0;
        round.budgets.clear();
        std::vector<WorkerBest> starts;
        for (const std::size_t i : members) {
            ids.push_back(worker_indices[i]);
            const std::uint64_t more = std::min(length, left_of(i));
            round.budgets.push_back(going_on ? best[i].work_done + more : more);
            WorkerBest start;
            if (!first && !standing[i].empty()) {
                start.assignment = standing[i];
                start.distance = total_of(kind, standing[i]);
            }
            starts.push_back(std::move(start));
        }
        std::vector<std::optional<WorkerBest>> got;
        try {
            got = run_cooperating(kind, ids, threads, round, control, first ? nullptr : &starts, kept);
        } catch (...) {
            control.stop.store(true, std::memory_order_release);
            throw;
        }
        for (std::size_t j = 0; j < members.size(); ++j) {
            const std::size_t i = members[j];
            if (!got[j]) {
                dropped[i] = 1;
                continue;
            }
            best[i].work_done = kept ? got[j]->work_done : best[i].work_done + got[j]->work_done;
            if (got[j]->distance == infinity) continue;
            standing[i] = got[j]->assignment;
            const double total = on_light ? total_of(search, got[j]->assignment) : got[j]->distance;
            take(i, std::move(got[j]->assignment), total);
        }
    };
    auto lowest = [&](const std::vector<std::size_t>& members) {
        double low = infinity;
        for (const std::size_t i : members) low = std::min(low, best[i].distance);
        return low;
    };
    auto work_left = [&]() {
        for (std::size_t i = 0; i < k; ++i) {
            if (!dropped[i] && left_of(i) > 0) return true;
        }
        return false;
    };
    auto finished = [&]() {
        std::vector<std::optional<WorkerBest>> out(k);
        for (std::size_t i = 0; i < k; ++i) {
            if (!dropped[i]) out[i] = std::move(best[i]);
        }
        return out;
    };

    // The probe: the two kinds side by side (all light when the indices are
    // all odd or all even).
    const std::uint64_t probe = std::min(light, light_probe_work);
    std::vector<std::size_t> kind_of[2];  // [0]: true counters, [1]: light
    std::vector<std::size_t> all(k);
    for (std::size_t i = 0; i < k; ++i) {
        all[i] = i;
        kind_of[worker_indices[i] % 2].push_back(i);
    }
    const bool split = !kind_of[0].empty() && !kind_of[1].empty();
    ChainRuns kept_runs[2];  // each kind's runs, in the order of kind_of[kind]
    auto run_kinds = [&](std::uint64_t length) {
        const std::uint64_t light_threads = std::min<std::uint64_t>(kind_of[1].size(), std::max<std::uint64_t>(1, pool / 2));
        const std::uint64_t true_threads =
            std::min<std::uint64_t>(kind_of[0].size(), std::max<std::uint64_t>(1, pool - light_threads));
        auto run_kind = [&](std::uint64_t kind) {
            run_round(kind_of[kind], kind == 1, kind == 1 ? light_threads : true_threads, true, length,
                      &kept_runs[kind]);
        };
        if (pool >= 2) {
            std::atomic<bool> launching{false};  // never raised: both kinds must run
            run_on_threads(2, run_kind, launching);
        } else {
            run_kind(1);
            run_kind(0);
        }
    };
    if (!split) {
        run_round(all, true, pool, true, probe, nullptr);
    } else {
        run_kinds(probe);
    }
    if (control.stop.load(std::memory_order_acquire)) return finished();

    double before = split ? lowest(kind_of[0]) : infinity;
    double now = split ? lowest(kind_of[1]) : lowest(all);
    const bool close = split && std::abs(now - before) <= light_probe_margin * before && light > probe && work_left();
    if (close) {
        // Too close to tell: both kinds go on side by side to the end of a
        // round.
        run_kinds(light - probe);
        if (control.stop.load(std::memory_order_acquire)) return finished();
        before = lowest(kind_of[0]);
        now = lowest(kind_of[1]);
    }
    if (split && !(now < before)) {
        // The light counters lead astray: the true chains go on as they
        // stand, the light ones on the true counters from fresh starts
        // (from their bests after a whole round).
        ChainRuns runs(k);
        for (std::size_t j = 0; j < kind_of[0].size(); ++j) runs[kind_of[0][j]] = std::move(kept_runs[0][j]);
        WorkPlan rest_plan = plan;
        rest_plan.budgets.assign(k, 0);
        for (std::size_t i = 0; i < k; ++i) {
            if (!runs[i]) {
                runs[i] = std::make_unique<IlsRun>(problem, plan.ils, worker_indices[i]);
                runs[i]->best.work_done = best[i].work_done;
                if (close && best[i].distance < infinity) runs[i]->adopt(best[i].assignment, best[i].distance);
            }
            rest_plan.budgets[i] = dropped[i] ? best[i].work_done : plan.budget_of(i);
        }
        std::vector<std::optional<WorkerBest>> rest =
            run_cooperating(search, worker_indices, pool, rest_plan, control, nullptr, &runs);
        for (std::size_t i = 0; i < k; ++i) {
            if (dropped[i] || !rest[i]) continue;
            best[i].work_done = rest[i]->work_done;  // the run counts the probe's work
            if (rest[i]->distance != infinity) take(i, std::move(rest[i]->assignment), rest[i]->distance);
        }
        return finished();
    }

    // Light rounds, every chain, while they pay on the true counters.
    while (now < before && work_left()) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < k; ++i) {
            if (!dropped[i]) members.push_back(i);
        }
        before = lowest(all);
        run_round(members, true, pool, false, light, nullptr);
        if (control.stop.load(std::memory_order_acquire)) return finished();
        now = lowest(all);
    }
    if (!work_left()) return finished();

    // The true counters, every chain from its best.
    WorkPlan rest_plan = plan;
    rest_plan.budgets.assign(k, 0);
    std::vector<WorkerBest> starts(k);
    for (std::size_t i = 0; i < k; ++i) {
        rest_plan.budgets[i] = dropped[i] ? 0 : left_of(i);
        if (!dropped[i]) {
            starts[i].assignment = best[i].assignment;
            starts[i].distance = best[i].distance;
        }
    }
    std::vector<std::optional<WorkerBest>> rest = run_cooperating(search, worker_indices, pool, rest_plan, control, &starts);
    for (std::size_t i = 0; i < k; ++i) {
        if (dropped[i] || !rest[i]) continue;
        best[i].work_done += rest[i]->work_done;
        if (rest[i]->distance != infinity) take(i, std::move(rest[i]->assignment), rest[i]->distance);
    }
    return finished();
}

}  // namespace

SharingOutcome share_bests(const std::vector<IlsRun*>& chains, const std::vector<std::uint64_t>& worker_indices,
                           const std::vector<std::uint64_t>& budgets, SharingState& state, std::uint64_t agree_points) {
    // The best chain: the lowest best, ties to the lowest worker index.
    std::size_t best = chains.size();
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const double d = chains[i]->best.distance;
        if (best == chains.size() || d < chains[best]->best.distance ||
            (d == chains[best]->best.distance && worker_indices[i] < worker_indices[best])) {
            best = i;
        }
    }
    if (best == chains.size()) return SharingOutcome::finished;
    const double top = chains[best]->best.distance;
    if (top == 0.0) return SharingOutcome::solved;
    state.rounds_unchanged = top == state.best ? state.rounds_unchanged + 1 : 0;
    state.best = top;

    // The worst chain: of those whose run is past its start and its trials,
    // the highest standing (the total its run stands at), ties to the
    // highest worker index. It goes on from the best chain's best when that
    // is lower. A chain due for a fresh start or in its trials makes them:
    // taking the best instead, every chain would soon search one basin. A
    // chain whose budget is spent is chosen as any other: the replay of a
    // time-limited run gives each chain the work it finished, and a chain
    // the limit stopped just after a sharing point must be chosen there as
    // it was in the run (adopting changes no chain's best).
    std::size_t worst = chains.size();
    bool any_left = false;
    auto standing = [&](std::size_t i) { return chains[i]->run_best; };
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (chains[i]->best.work_done < budgets[i]) any_left = true;
        if (chains[i]->fresh || chains[i]->trial_left > 0) continue;
        if (worst == chains.size() || standing(i) > standing(worst) ||
            (standing(i) == standing(worst) && worker_indices[i] > worker_indices[worst])) {
            worst = i;
        }
    }
    if (!any_left) return SharingOutcome::finished;
    if (agree_points > 0 && state.rounds_unchanged >= agree_points) {
        bool all = true;
        for (const IlsRun* chain : chains) all = all && chain->best.distance == top;
        if (all) return SharingOutcome::agreed;
    }
    if (worst < chains.size() && top < std::numeric_limits<double>::infinity() && standing(worst) > top) {
        chains[worst]->adopt(chains[best]->best.assignment, top);
    }
    return SharingOutcome::go_on;
}

SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts) {
    return worker_set_size(n_workers, n_threads, restarts_plan(n_restarts));
}

PreparedSearch prepare_worker_set(const ProblemArguments& args, std::uint64_t n_workers, std::uint64_t n_threads,
                                  const WorkPlan& plan, Engine engine) {
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    check_work_plan(plan, n_workers);
    const SearchSize size = worker_set_size(n_workers, n_threads, plan);
    PreparedSearch search = prepare_search(args, size, n_workers, engine, plan.method);
    const std::uint64_t light =
        plan.light_work ? *plan.light_work : default_light_work(args.redset_scanset_counters);
    if (light > 0 && n_threads > 0 && cooperating(plan, n_workers, args.n_redset_tables)) {
        std::vector<std::uint64_t> counters = args.redset_scanset_counters;
        for (std::uint64_t& c : counters) c = light_counter(c);
        const ProblemArguments light_args{counters,         args.redset_scansets, args.tpcds_scansets,
                                          args.r_table_to_scansets, args.n_redset_tables, args.n_tpcds_tables,
                                          args.allowed};
        search.needed_bytes = saturating_add(search.needed_bytes, light_search_bytes(search, light_args));
        search.needed_bytes = saturating_add(search.needed_bytes, light_phase_bytes(search.problem, n_workers));
        check_memory(search.needed_bytes, physical_memory_bytes(), args, size.running_threads);
        search.light = std::make_unique<PreparedSearch>(prepare_search(light_args, size, n_workers, engine, plan.method));
    }
    return search;
}

std::uint64_t light_search_bytes(const PreparedSearch& search, const ProblemArguments& light_args) {
    // Only the counters differ, so the evaluator shares as much; the
    // threads' working memory is not counted again: a thread runs one
    // chain, light or true, at a time.
    return saturating_add(problem_memory_bytes(light_args), search.shared_bytes);
}

std::uint64_t light_phase_bytes(const Problem& problem, std::uint64_t n_workers) {
    const std::uint64_t R = problem.n_redset_tables;
    std::uint64_t bytes = saturating_mul(saturating_mul(3, n_workers), assignment_bytes(R));
    if (problem.n_components <= 1 || !problem.table_index_sound) return bytes;
    // The target's bitsets over 0..T, at most one per node of the tree, and
    // their extras; a mapped bitset and the parts' costs of one pricing.
    std::uint64_t nodes = 0;
    for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset&) { ++nodes; });
    const std::uint64_t words = problem.n_tpcds_tables / 64 + 1;
    const std::uint64_t parts = problem.n_components;
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(saturating_mul(8, words), nodes)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, nodes)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, words)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, parts)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, problem.redset_scanset_list.size())));
    // Each chain's best cost per part; each part's tables.
    bytes = saturating_add(bytes, saturating_mul(n_workers, heap_bytes(saturating_mul(8, parts))));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(24, parts)));
    return saturating_add(bytes, saturating_add(heap_bytes(saturating_mul(8, R)), saturating_mul(parts, heap_bytes(8))));
}

std::vector<std::optional<WorkerBest>> run_worker_pool(const PreparedSearch& search,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t n_threads, const WorkPlan& plan,
                                                       SearchControl& control) {
    std::vector<std::optional<WorkerBest>> bests(worker_indices.size());
    std::atomic<std::size_t> next{0};
    const std::uint64_t pool = std::min<std::uint64_t>(n_threads, worker_indices.size());
    std::optional<Timer> timer;
    if (plan.time_limit && pool > 0) timer.emplace(*plan.time_limit, plan.cpu_time_limit, control);
    if (pool > 0 && cooperating(plan, worker_indices.size(), search.problem.n_redset_tables)) {
        bests = run_with_light_phase(search, worker_indices, pool, plan, control);
    } else {
    run_on_threads(
        pool,
        [&](std::uint64_t) {
            with_evaluator(search.problem, search.evaluation, [&](auto& evaluator) {
                for (std::size_t i = next++; i < worker_indices.size(); i = next++) {
                    std::optional<WorkerBest> best = run_strategy(evaluator, search.problem, plan.method,
                                                                  worker_indices[i], plan.budget_of(i), plan.ils,
                                                                  &control);
                    if (!best) return;  // stopped
                    // An ILS chain at 0 has the lowest total there is: the
                    // others stop at once and keep their bests.
                    const bool zero = plan.method == Method::ils && best->distance == 0.0;
                    bests[i] = std::move(best);
                    if (zero) {
                        control.solved.store(true, std::memory_order_relaxed);
                        control.stop.store(true, std::memory_order_release);
                    }
                }
            });
        },
        control.stop);
    }
    // The time limit can pass before a thread takes up a worker at all;
    // such a worker finished nothing, like one the limit stopped at once.
    if (out_of_time(&control)) {
        for (std::optional<WorkerBest>& best : bests) {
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
