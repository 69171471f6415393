// The problem of one call as one native value: the workload converted from
// Python once, checked once (the checks of check_arguments, for the search
// the call will run), with its table index and pricing, handed to the
// background search, the branch and bound and the pricing in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "binding/argument_check.hpp"
#include "problem/allowed_targets.hpp"
#include "problem/problem.hpp"
#include "run/pricing.hpp"

namespace corvanta::binding {

struct ProblemObject {
    using Ids = std::vector<std::uint64_t>;
    using Lists = std::vector<Ids>;

    ProblemObject(Ids counters, Lists scansets, Lists target_scansets, std::uint64_t n_tables,
                  std::uint64_t n_target_tables, std::optional<Lists> index, std::optional<TableTargets> allowed,
                  std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts)
        : counters(std::move(counters)),
          scansets(std::move(scansets)),
          target_scansets(std::move(target_scansets)),
          n_tables(n_tables),
          n_target_tables(n_target_tables),
          allowed(allowed ? std::move(*allowed) : TableTargets{}),
          table_index(checked_index(std::move(index), n_workers, n_threads, n_restarts)),
          pricing(this->counters, this->scansets, this->target_scansets, n_tables, n_target_tables) {
        if (!this->allowed.empty()) check_table_targets(this->allowed, n_tables, n_target_tables);
    }

    ProblemArguments arguments() const {
        return {counters, scansets, target_scansets, table_index, n_tables, n_target_tables,
                allowed.empty() ? nullptr : &allowed};
    }

    const Ids counters;
    const Lists scansets;
    const Lists target_scansets;
    const std::uint64_t n_tables;
    const std::uint64_t n_target_tables;
    const TableTargets allowed;  // empty: unrestricted
    const Lists table_index;
    const Pricing pricing;

private:
    Lists checked_index(std::optional<Lists> index, std::uint64_t n_workers, std::uint64_t n_threads,
                        std::uint64_t n_restarts) const {
        check_arguments(n_workers, n_threads, n_restarts, counters, scansets, target_scansets, index, n_tables,
                        n_target_tables);
        return index ? std::move(*index) : derived_table_index(scansets, n_tables);
    }
};

}  // namespace corvanta::binding
