// Checks on the arguments of a search, made on the calling thread before
// anything is built: a broken limit is a std::invalid_argument naming the
// argument, the position and the value; a call too large for this machine
// is refused by the size bounds of problem/limits.hpp.
#pragma once

#include "problem/limits.hpp"
#include "problem/problem.hpp"

namespace corvanta {

void validate_inputs(const ProblemArguments& args, const SearchSize& size);

}  // namespace corvanta
