// Checking the caller's scores of the plateau polish.
#include "strategy/plateau_polish.hpp"

#include <string>

namespace corvanta {

namespace {

// Flattens the caller's 0-based rows into the 1-based table that TargetScores::at reads, throwing
// std::invalid_argument on a wrong shape or an oversized score. With this bound, the four scores
// combined in a swap's gain stay within 2**42 in size.
constexpr std::int64_t max_score = std::int64_t{1} << 40;

}  // namespace

TargetScores make_target_scores(const std::vector<std::vector<std::int64_t>>& rows, std::uint64_t n_redset_tables,
                                std::uint64_t n_tpcds_tables) {
    // Checked before the loop, which indexes rows[r - 1] without a bounds check.
    if (rows.size() != n_redset_tables) {
        throw std::invalid_argument("scores need one row per redset table (" + std::to_string(n_redset_tables) +
                                    "), not " + std::to_string(rows.size()));
    }
    TargetScores scores{n_redset_tables, n_tpcds_tables, {}};
    // Row 0 and column 0 stay zero so ids index directly: with T = 3, score (2, 1) lands at 2 * 4
    // + 1 = 9.
    scores.values.assign((n_redset_tables + 1) * (n_tpcds_tables + 1), 0);
    for (std::uint64_t r = 1; r <= n_redset_tables; ++r) {
        const std::vector<std::int64_t>& row = rows[r - 1];
        if (row.size() != n_tpcds_tables) {
            throw std::invalid_argument("scores[" + std::to_string(r - 1) + "] needs one score per TPC-DS table (" +
                                        std::to_string(n_tpcds_tables) + "), not " + std::to_string(row.size()));
        }
        for (std::uint64_t t = 1; t <= n_tpcds_tables; ++t) {
            const std::int64_t value = row[t - 1];
            // Compares both signs instead of taking an absolute value, which would overflow for
            // the lowest int64.
            if (value > max_score || value < -max_score) {
                throw std::invalid_argument("scores[" + std::to_string(r - 1) + "][" + std::to_string(t - 1) +
                                            "] is beyond 2**40 in size");
            }
            scores.values[r * (n_tpcds_tables + 1) + t] = value;
        }
    }
    return scores;
}

}  // namespace corvanta
