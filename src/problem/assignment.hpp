// Assignment: redset table id -> TPC-DS table id.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace corvanta {

using Assignment = std::unordered_map<std::uint64_t, std::uint64_t>;

}  // namespace corvanta
