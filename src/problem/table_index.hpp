// Soundness of r_table_to_scansets: entry r must list every scanset that
// holds table r exactly once. Candidate moves of r rescore exactly the listed
// scansets, so a missing one leaves its change out of a candidate total and a
// repeat counts it twice; scansets that do not hold r change no cost and may
// be listed any number of times.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "problem/problem.hpp"

namespace corvanta {

struct TableIndexFault {
    enum class Kind {
        out_of_range,  // entry `table`, position `position`, lists `scanset`, which does not exist
        listed_twice,  // entry `table`, position `position`, lists holding `scanset` again
        missing,       // entry `table` does not list `scanset`, which holds the table
    };
    Kind kind;
    std::uint64_t table;
    std::uint64_t position;  // unused for `missing`
    std::uint64_t scanset;
};

// The first fault of entries 1..n_redset_tables, by table, or nothing.
// Requires every redset table id within 1..n_redset_tables and an entry of
// r_table_to_scansets for every table.
std::optional<TableIndexFault> find_table_index_fault(const ProblemArguments& args);

}  // namespace corvanta
