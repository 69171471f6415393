// The binding of settle_assignment (run/settle.hpp) on corvanta._engine.
#pragma once

#include <pybind11/pybind11.h>

namespace corvanta::binding {

// Adds SettledAssignment and settle_assignment to the module `m`.
void register_settle(pybind11::module_& m);

}  // namespace corvanta::binding
