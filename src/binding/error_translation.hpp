// The translation of this module's native errors into Python exceptions,
// kept the same whatever other pybind11 modules the process has loaded.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>

namespace corvanta::binding {

// pybind11 keeps one list of exception translators shared by every module
// built against the same internals, and tries the newest first: a module
// loaded before or after this one (duckdb, say) can add a translator that
// catches std::bad_alloc or any other standard error and raises its own
// exception type instead. A module's own translators are tried before that
// list, so this one, registered by each of our modules, translates every
// error itself with pybind11's default translation: the same Python types
// and messages as in a process where nothing else is loaded. Registered once
// however often the module is executed (each new module object runs it).
inline void translate_errors_locally() {
    constexpr pybind11::ExceptionTranslator translate = &pybind11::detail::translate_exception;
    pybind11::detail::with_exception_translators([&](auto& /*shared*/, auto& own) {
        if (std::find(own.begin(), own.end(), translate) == own.end()) own.push_front(translate);
    });
}

}  // namespace corvanta::binding
