// Checks and sizes of a work plan.
#include "run/work_plan.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvanta {

// Decides from a work plan and the workload's counters whether the work is bounded, whether the
// plan is valid, whether a light phase is due, whether the chains cooperate and how large the
// search is. A non-empty budgets list replaces the common budget throughout, and one unlimited
// entry makes the whole plan unlimited. Nothing here changes its arguments or keeps state.
bool WorkPlan::unlimited() const {
    if (budgets.empty()) return budget == unlimited_work;
    return std::find(budgets.begin(), budgets.end(), unlimited_work) != budgets.end();
}

std::optional<std::uint64_t> WorkPlan::total(std::uint64_t n_workers) const {
    if (unlimited()) return std::nullopt;
    if (budgets.empty()) return saturating_mul(n_workers, budget);
    std::uint64_t sum = 0;
    for (const std::uint64_t b : budgets) sum = saturating_add(sum, b);
    return sum;
}

void check_work_plan(const WorkPlan& plan, std::uint64_t n_workers) {
    if (!plan.budgets.empty() && plan.budgets.size() != n_workers) {
        throw std::invalid_argument("budgets must give one work budget per worker (" + std::to_string(n_workers) +
                                    "), not " + std::to_string(plan.budgets.size()));
    }
    // Negating >= also refuses NaN, which a plain < 0 test would let through.
    if (plan.time_limit && !(*plan.time_limit >= 0.0)) {
        throw std::invalid_argument("time_limit must be a number of seconds >= 0");
    }
    // With no workers nothing runs, so an unlimited plan needs no time limit then.
    if (plan.unlimited() && !plan.time_limit && n_workers > 0) {
        throw std::invalid_argument("a search without a work budget needs a time limit");
    }
    if (plan.method == Method::ils) check_ils_options(plan.ils);
}

bool skewed_counters(const std::vector<std::uint64_t>& counters) {
    if (counters.empty()) return false;
    std::vector<std::uint64_t> sorted = counters;
    // An even count takes the upper middle: {1, 5000} has median 5000, ratio 1, and is not skewed.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    // At least 1, so that a median of 0 cannot cause a division by zero.
    const std::uint64_t median = std::max<std::uint64_t>(1, *middle);
    const std::uint64_t largest = *std::max_element(counters.begin(), counters.end());
    // Dividing avoids the overflow that median * skew_ratio could hit; {1, 2, 3000} gives 3000 / 2
    // = 1500, skewed.
    return largest / median >= skew_ratio;
}

std::uint64_t default_light_work(const std::vector<std::uint64_t>& counters) {
    return skewed_counters(counters) ? light_work_default : 0;
}

bool cooperating(const WorkPlan& plan, std::uint64_t n_workers, std::uint64_t n_redset_tables) {
    return plan.method == Method::ils && n_workers >= 2 && share_interval_of(plan.ils, n_redset_tables) > 0;
}

SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, const WorkPlan& plan) {
    std::uint64_t largest = plan.budget;
    if (!plan.budgets.empty()) largest = *std::max_element(plan.budgets.begin(), plan.budgets.end());
    // An unlimited budget is bounded by time, not by the restart cap.
    if (largest == unlimited_work) largest = 1;
    return SearchSize{n_threads, n_workers == 0 ? 0 : largest, std::min(n_threads, n_workers)};
}

}  // namespace corvanta
