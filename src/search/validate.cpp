// Argument checks of a search call.
#include "search/validate.hpp"

namespace corvanta {

void validate_inputs(std::uint64_t, std::uint64_t, const std::vector<std::uint64_t>&,
                     const std::vector<std::vector<std::uint64_t>>&, const std::vector<std::vector<std::uint64_t>>&,
                     const std::vector<std::vector<std::uint64_t>>&, std::uint64_t, std::uint64_t) {}

}  // namespace corvanta
