// The extension module corvanta._engine: the search's entry points beyond
// find_optimal_bijection, on the same core.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>

#include "binding/argument_check.hpp"
#include "binding/error_translation.hpp"
#include "binding/problem_object.hpp"
#include "binding/released_interpreter.hpp"
#include "binding/settle_binding.hpp"
#include "problem/validate.hpp"
#include "run/background_proof.hpp"
#include "run/background_search.hpp"
#include "run/prepared_search.hpp"
#include "run/thread_runner.hpp"
#include "run/worker_set.hpp"
#include "strategy/branch_and_bound.hpp"

namespace py = pybind11;
using corvanta::binding::ReleasedInterpreter;

namespace {

// Table -> allowed targets; None or empty: no restriction.
using Allowed = std::optional<corvanta::TableTargets>;

// Turns the two spellings of "no restriction", None and an empty dict, into one null pointer, so
// the core has a single case to test. With {3: [1, 2]} the result points at the map inside
// `allowed` itself; nothing is copied, so the caller's Allowed must outlive each use of the
// pointer.
const corvanta::TableTargets* restriction(const Allowed& allowed) {
    return allowed && !allowed->empty() ? &*allowed : nullptr;
}

using Ids = std::vector<std::uint64_t>;
using Lists = std::vector<Ids>;

// The problem's arguments as the core reads them, in place.
corvanta::ProblemArguments problem_arguments(const Ids& counters, const Lists& redset_scansets,
                                             const Lists& tpcds_scansets, const Lists& r_table_to_scansets,
                                             std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                             const Allowed& allowed) {
    // The last field is a pointer into `allowed`, not a copy of it. A caller must therefore keep
    // its Allowed alive, and not reassign it, for as long as the returned value is read; the
    // binding lambdas below do so by holding it as a parameter for the whole call.
    return {counters,        redset_scansets, tpcds_scansets, r_table_to_scansets, n_redset_tables,
            n_tpcds_tables, restriction(allowed)};
}

// A one-dimensional buffer of whole numbers (a NumPy array of int32 or int64,
// any stride), read through the buffer protocol: pybind11's NumPy header would
// give the module thread-local storage, and with it a tie to the dynamic
// loader that the extension does not otherwise have.
class FlatIds {
  public:
    // Asks Python for a view of the buffer and refuses each layout that operator() could not read.
    // Since request() calls into Python, a FlatIds has to be made while the interpreter lock is
    // held. `name` serves the error message alone, so that the caller learns which of the two
    // arrays was refused.
    FlatIds(const py::buffer& buffer, const char* name) : info_(buffer.request()) {
        // The format is copied because its byte-order mark is cut off before the comparison: "<i"
        // and "=i" both become "i". A big-endian mark, '>', is left in place, so ">i" matches
        // neither form below and is refused instead of being read with its bytes reversed.
        std::string format = info_.format;
        if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.erase(0, 1);
        // Size and letter must both fit. Size alone would let through other eight-byte items, such
        // as doubles ("d") or unsigned integers ("Q"), whose bits would then be read as signed
        // numbers. The letter alone would not do either, because the width of "l" depends on the
        // platform.
        const bool wide = info_.itemsize == 8 && (format == "q" || format == "l");
        const bool narrow = info_.itemsize == 4 && format == "i";
        // size() and operator() read shape[0] and strides[0] without a test of their own, so a
        // zero-dimensional or a two-dimensional array has to be stopped here, before either can be
        // called.
        if (info_.ndim != 1 || !(wide || narrow)) {
            throw std::invalid_argument(std::string(name) + " must be a one-dimensional array of int32 or int64");
        }
        // Set after the refusal above, so that false here means exactly "int32" and operator()
        // needs no third case.
        wide_ = wide;
    }
    // Counts elements, not bytes; an array of no elements gives 0.
    py::ssize_t size() const { return info_.shape[0]; }
    // Element i, widened to 64 bits with its sign kept, so an int32 of -1 comes back as -1. The
    // index is not checked: the caller must keep i at 0 or above and below size().
    std::int64_t operator()(py::ssize_t i) const {
        // Strides are in bytes and need not equal the item size. For every second element of an
        // int64 array the stride is 16, so element 3 lies 48 bytes from the start; for a reversed
        // array the stride is negative and ptr names the last item in memory. Stepping by itemsize
        // would read the wrong elements in both cases.
        const char* at = static_cast<const char*>(info_.ptr) + i * info_.strides[0];
        if (wide_) {
            std::int64_t value;
            // Copied byte by byte instead of read through a cast pointer, because a buffer may
            // start at, or step to, an address that is not aligned for an integer. The same holds
            // for the int32 case below.
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

  private:
    // Owns the view of the buffer, which keeps the array's memory in place while ids are read. The
    // view is given back to Python in the destructor, so a FlatIds must also be destroyed with the
    // interpreter lock held and must not be carried into a block that has released it.
    py::buffer_info info_;
    // Whether the items are int64 (true) or int32 (false). The initial value is replaced by the
    // constructor before any read.
    bool wide_ = true;
};

// Scansets held flat, as NumPy arrays: scanset k is ids[offsets[k]:offsets[k + 1]].
// The scansets of `redset_scansets` or of the flat arrays, exactly one of the
// two given; ids below 1 refused with the message of an id out of range.
Lists redset_lists(std::optional<Lists> redset_scansets, const std::optional<py::buffer>& ids_buffer,
                   const std::optional<py::buffer>& offsets_buffer, std::uint64_t n_redset_tables) {
    // The nested lists are handed on as they are, without the test for ids below 1 made further
    // down: they were converted to unsigned numbers when the call's arguments were read, so no
    // negative id can reach this point. Moving them spares a second copy of what may be the
    // largest argument.
    if (redset_scansets && !ids_buffer && !offsets_buffer) return std::move(*redset_scansets);
    // What is left after the return above is either the pair of arrays or a mistake: lists
    // together with an array, one array without the other, or nothing at all. Past this test both
    // optionals hold a buffer and may be dereferenced.
    if (redset_scansets || !ids_buffer || !offsets_buffer) {
        throw std::invalid_argument("give redset_scansets, or redset_ids and redset_offsets, not both");
    }
    const FlatIds id(*ids_buffer, "redset_ids");
    const FlatIds at(*offsets_buffer, "redset_offsets");
    // Must come before at(0) below, which would read from an empty array. Even a workload of no
    // scansets needs one offset, the single 0 that is both its start and its end.
    if (at.size() < 1) {
        throw std::invalid_argument("redset_offsets must not be empty");
    }
    // There is one offset more than there are scansets. Offsets [0, 2, 2, 5] over five ids give n
    // = 3: ids 0 and 1 form scanset 0, scanset 1 is empty, and ids 2 to 4 form scanset 2.
    const py::ssize_t n = at.size() - 1;
    // A first offset above 0 would leave the leading ids in no scanset, and a last one below the
    // number of ids would drop the trailing ones. Either would change the workload without a word,
    // so both ends must match exactly. With the single offset 0, at(0) and at(n) are the same
    // element and redset_ids must be empty.
    if (at(0) != 0 || at(n) != id.size()) {
        throw std::invalid_argument("redset_offsets must run from 0 to the number of redset_ids");
    }
    // All n lists are made at once, so an empty scanset keeps its place. Scansets are matched with
    // their counters by position, and a skipped one would shift every counter after it.
    Lists lists(static_cast<std::size_t>(n));
    for (py::ssize_t k = 0; k < n; ++k) {
        if (at(k + 1) < at(k)) throw std::invalid_argument("redset_offsets must never decrease");
        Ids& scanset = lists[static_cast<std::size_t>(k)];
        scanset.reserve(static_cast<std::size_t>(at(k + 1) - at(k)));
        for (py::ssize_t i = at(k); i < at(k + 1); ++i) {
            // Tested while the id is still signed. Cast first, -1 would become
            // 18446744073709551615 and a later message would name that number instead of the one
            // the caller wrote. Ids above n_redset_tables pass here and are left to the argument
            // checks. The position reported is the one within the scanset, i - at(k), as if nested
            // lists had been given.
            if (id(i) < 1) {
                throw std::invalid_argument("redset_scansets[" + std::to_string(k) + "][" +
                                            std::to_string(i - at(k)) + "] is table " + std::to_string(id(i)) +
                                            ", outside 1.." + std::to_string(n_redset_tables));
            }
            scanset.push_back(static_cast<std::uint64_t>(id(i)));
        }
    }
    return lists;
}

// The positional arguments after the workers (a count or a list of indices),
// shared by every search call.
#define CORVANTA_PROBLEM_ARGS                                                                                    \
    py::arg("n_threads"), py::arg("n_restarts"), py::arg("redset_scanset_counters"), py::arg("redset_scansets"), \
        py::arg("tpcds_scansets"), py::arg("r_table_to_scansets"), py::arg("n_redset_tables"),                  \
        py::arg("n_tpcds_tables")

// The work plan of the keyword arguments shared by run_worker_set and
// BackgroundSearch. A budget of None runs until the time limit.
corvanta::WorkPlan make_plan(corvanta::Method method, std::optional<std::uint64_t> budget,
                             std::optional<Ids> budgets, std::optional<double> time_limit, std::uint64_t seed,
                             std::optional<double> kick_fraction, double scanset_kick_share, std::uint64_t patience,
                             std::uint64_t class_interval, bool cpu_time_limit, bool split_steps, bool part_steps,
           std::optional<std::uint64_t> share_interval, std::uint64_t agree_after, std::optional<std::uint64_t> light_work) {
    // Starts from a default plan, so a setting that is not given keeps the core's own default.
    // None of the values is checked here.
    corvanta::WorkPlan plan;
    plan.method = method;
    // None becomes unlimited_work, not 0: a budget of 0 is a value that a caller can give and
    // means no work, whereas None leaves the end of the search to the time limit.
    plan.budget = budget.value_or(corvanta::unlimited_work);
    // Left untouched when no list is given, so that plan.budget stands for every worker.
    if (budgets) plan.budgets = std::move(*budgets);
    plan.time_limit = time_limit;
    plan.cpu_time_limit = cpu_time_limit;
    // Filled by position: the first four fields of IlsOptions must stay in the order kick
    // fraction, scanset kick share, patience, seed, which is not the order of this function's
    // parameters. The remaining options are set by name below, so that a new field placed after
    // these four cannot shift them.
    plan.ils = corvanta::IlsOptions{kick_fraction, scanset_kick_share, patience, seed};
    plan.ils.class_interval = class_interval;
    plan.ils.split_steps = split_steps;
    plan.ils.part_steps = part_steps;
    plan.ils.share_interval = share_interval;
    plan.agree_after = agree_after;
    plan.light_work = light_work;
    return plan;
}

// The keyword arguments of make_plan, after the positional ones.
#define CORVANTA_PLAN_ARGS                                                                                       \
    py::kw_only(), py::arg("method") = corvanta::Method::restarts, py::arg("budgets") = py::none(),            \
        py::arg("time_limit") = py::none(), py::arg("seed") = 0,                                                 \
        py::arg("kick_fraction") = py::none(),                                                                   \
        py::arg("scanset_kick_share") = corvanta::IlsOptions{}.scanset_kick_share,                               \
        py::arg("patience") = corvanta::IlsOptions{}.patience,                                                   \
        py::arg("class_interval") = corvanta::IlsOptions{}.class_interval, py::arg("cpu_time_limit") = false,  \
        py::arg("split_steps") = true, py::arg("part_steps") = true, py::arg("share_interval") = py::none(), py::arg("agree_after") = 0, py::arg("light_work") = py::none()

// The branch and bound of `_engine.branch_and_bound`, in the background
// while this thread, the caller's, looks for Ctrl-C: a raised
// KeyboardInterrupt stops the walk and is re-raised. (The exact method of
// the Python layer starts the walk with start_proof and waits in its own
// loop, the one of every search.)
corvanta::BranchAndBoundResult branch_and_bound(const Ids& counters, const Lists& redset_scansets,
                                                const Lists& tpcds_scansets, std::uint64_t n_redset_tables,
                                                std::uint64_t n_tpcds_tables,
                                                std::optional<std::unordered_map<std::uint64_t, Ids>> allowed,
                                                std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> start,
                                                std::optional<double> time_limit) {
    // The arguments are moved into the options because they are this call's own converted copies.
    // An `allowed` or `start` of None leaves the option at its default.
    corvanta::BranchAndBoundOptions options;
    if (allowed) options.allowed = std::move(*allowed);
    if (start) options.start = std::move(*start);
    bool interrupted = false;
    Lists index;  // read by the walk: declared before it
    // Declared outside the block below because result() is read after the lock has been taken
    // back. Being declared after `index`, it is also destroyed before it, so the walk cannot
    // outlive the table index it reads, even when an exception leaves this function early.
    std::unique_ptr<corvanta::BackgroundProof> proof;
    {
        // Covers the building of the index, the start of the walk and the waiting, so other Python
        // threads keep running for the whole proof. Nothing in this block may touch a Python
        // object except under the `acquire` below.
        ReleasedInterpreter released;
        index = corvanta::binding::derived_table_index(redset_scansets, n_redset_tables);
        // The arguments end before the allowed targets, which the walk receives through `options`
        // instead.
        proof = std::make_unique<corvanta::BackgroundProof>(
            corvanta::ProblemArguments{counters, redset_scansets, tpcds_scansets, index, n_redset_tables,
                                       n_tpcds_tables},
            std::move(options), time_limit);
        // Wakes about twenty times a second. The length of the wait bounds how late a Ctrl-C is
        // noticed, roughly 50 ms, while a walk that ends sooner ends the wait at once.
        while (!proof->wait_for(0.05)) {
            // Has to come before the lock is requested: once the interpreter is shutting down, a
            // thread that asks for the lock may be ended or hung by Python in the middle of C++
            // code.
            corvanta::binding::wait_forever_if_interpreter_exiting();
            // Lives for one pass of the loop, so the lock is given up again before the next wait.
            // Held any longer, it would block every other Python thread for as long as the walk
            // runs.
            py::gil_scoped_acquire acquire;
            // Python's signal handler merely notes a Ctrl-C; the exception is raised when the
            // interpreter next looks, which it cannot do while this C++ call is running. A nonzero
            // result means that a handler raised, and its exception stays pending in this thread
            // until it is thrown below.
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                proof->stop();
                break;
            }
        }
        // Reached both when the walk has ended and after stop(), which merely asks. Waiting here,
        // with the lock released, makes sure the thread no longer reads `index` or the caller's
        // lists when this function returns or throws.
        proof->join();
    }
    // Thrown outside the block because error_already_set takes the pending exception from Python
    // and so needs the interpreter lock, which `released` has given back by now. An interrupted
    // walk gives no result, even if it had found an assignment.
    if (interrupted) throw py::error_already_set();
    return proof->result();
}

// The branch and bound's options for `problem`: its allowed targets and the
// caller's start.
corvanta::BranchAndBoundOptions proof_options(const corvanta::binding::ProblemObject& problem,
                                              std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> start) {
    // `problem` is const and may serve further calls, so its targets are assigned and not moved
    // out; `start` belongs to this call alone and can be moved.
    corvanta::BranchAndBoundOptions options;
    options.allowed = problem.allowed;
    if (start) options.start = std::move(*start);
    return options;
}

using corvanta::binding::ProblemObject;

// An assignment {table: target} as the pricing reads it: entry t is table
// t's target (0 for a table the dict leaves out, which the pricing refuses).
std::vector<std::uint64_t> assignment_list(const ProblemObject& problem,
                                           const std::unordered_map<std::uint64_t, std::uint64_t>& assignment) {
    // One entry more than there are tables, because tables count from 1 and entry 0 stays unused.
    // For three tables, {1: 4, 3: 2} becomes [0, 4, 0, 2], where the 0 in entry 2 marks the table
    // that was left out.
    std::vector<std::uint64_t> list(problem.n_tables + 1, 0);
    for (const auto& [table, target] : assignment) {
        // Guards the write below, which would land outside the list for a table above n_tables and
        // would silently fill the unused entry for table 0. Targets are copied without a check
        // here.
        if (table < 1 || table > problem.n_tables) {
            throw std::invalid_argument("the assignment names table " + std::to_string(table) + ", outside 1.." +
                                        std::to_string(problem.n_tables));
        }
        list[table] = target;
    }
    return list;
}

}  // namespace

// Every call that blocks releases the interpreter lock with ReleasedInterpreter,
// so that a daemon thread blocked in a search when the interpreter exits does
// not abort the process.
PYBIND11_MODULE(_engine, m, py::multiple_interpreters::not_supported()) {
    corvanta::binding::translate_errors_locally();
    corvanta::binding::watch_interpreter_exit();

    // The two enums are registered before any function is defined, because pybind11 converts a
    // default such as Engine::automatic to a Python object at the moment of definition. With the
    // type still unknown, importing the module would fail.
    py::enum_<corvanta::Engine>(m, "Engine", "How workers climb; every engine gives the same results.")
        .value("automatic", corvanta::Engine::automatic)
        .value("literal", corvanta::Engine::literal)
        .value("fast", corvanta::Engine::fast);

    py::enum_<corvanta::Method>(m, "Method",
                                "How a worker searches: restarts (the reference search, work counted in\n"
                                "restarts) or ils (one chain of iterated local search, work counted in\n"
                                "iterations).")
        .value("restarts", corvanta::Method::restarts)
        .value("ils", corvanta::Method::ils);

    // Registered before the functions that return it, so that their signatures
    // name the Python class.
    py::class_<corvanta::WorkerBest>(m, "WorkerBest",
                                     "One worker's best local optimum, and the units of work (restarts or\n"
                                     "iterations) it finished.")
        .def_readonly("distance", &corvanta::WorkerBest::distance)
        .def_readonly("assignment", &corvanta::WorkerBest::assignment)
        .def_readonly("work_done", &corvanta::WorkerBest::work_done);

    // pybind11 converts the arguments before the call guard releases the lock and converts the
    // result after the guard has ended, so the lambda works on C++ values alone. Nothing that
    // touches a Python object may be added to its body.
    m.def(
        "run_worker_set",
        [](const Ids& worker_indices, std::uint64_t n_threads, std::optional<std::uint64_t> n_restarts,
           const Ids& counters, const Lists& redset_scansets, const Lists& tpcds_scansets,
           const Lists& r_table_to_scansets, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
           corvanta::Engine engine, corvanta::Method method, std::optional<Ids> budgets,
           std::optional<double> time_limit, std::uint64_t seed, std::optional<double> kick_fraction,
           double scanset_kick_share, std::uint64_t patience, std::uint64_t class_interval, bool cpu_time_limit, bool split_steps, bool part_steps,
           std::optional<std::uint64_t> share_interval, std::uint64_t agree_after, std::optional<std::uint64_t> light_work,
           const Allowed& allowed) {
            // Refers to the lambda's own parameters. That suffices because the search below runs
            // to its end before this call returns.
            const corvanta::ProblemArguments args = problem_arguments(
                counters, redset_scansets, tpcds_scansets, r_table_to_scansets, n_redset_tables, n_tpcds_tables,
                allowed);
            // n_restarts is passed as the plan's budget whatever the method is, so with ils the
            // same number counts iterations.
            return corvanta::run_worker_set(worker_indices, n_threads,
                                            make_plan(method, n_restarts, std::move(budgets), time_limit, seed,
                                                      kick_fraction, scanset_kick_share, patience, class_interval,
                                                      cpu_time_limit, split_steps, part_steps, share_interval, agree_after, light_work),
                                            args, engine);
        },
        py::call_guard<ReleasedInterpreter>(),
        "Each listed worker's best (distance, assignment, work_done), in list order.\n"
        "Each worker does n_restarts units of work of `method` (restarts with the\n"
        "seeds of its worker index, or iterations of the ILS chain seeded by its\n"
        "worker index and `seed`); `budgets` gives each worker its own. With\n"
        "`time_limit` (seconds) the workers stop when it has passed and keep their\n"
        "best of the work they finished; n_restarts None runs until then.\n"
        "cpu_time_limit counts the limit in CPU seconds of the whole process instead\n"
        "(for benchmarks at equal CPU time on a shared machine).\n"
        "ILS: class steps every class_interval iterations (0: none), each followed by a\n"
        "split step unless split_steps is False and a part step unless part_steps is\n"
        "False; two workers or more share their best\n"
        "every share_interval iterations (None: max(10, R / 10); 0: never), and with\n"
        "agree_after > 0 stop once their bests are one total that has stood for at\n"
        "least agree_after iterations. A chain at 0 ends the search. Cooperating chains\n"
        "on skewed counters first probe the compressed counters 1 + floor(log2 c) on\n"
        "the chains of odd index for min(light_work, 50) iterations and, when that\n"
        "pays, search them in rounds of light_work iterations each (None: 400 when the\n"
        "largest counter is 1000 times the median or more; 0: never): docs, Methods,\n"
        "the light phase.\n"
        "allowed: {table: [targets]} restricts tables to the listed targets; starts\n"
        "draw, moves and kicks go only there.",
        py::arg("worker_indices"), CORVANTA_PROBLEM_ARGS, py::arg("engine") = corvanta::Engine::automatic,
        CORVANTA_PLAN_ARGS, py::arg("allowed") = py::none());

    // Takes a count of workers where run_worker_set takes a list of indices. n_restarts is a plain
    // number here, so None is refused when the arguments are converted: a search bounded by time
    // alone has to be asked about with some number.
    m.def(
        "search_memory_bytes",
        [](std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
           const std::vector<std::uint64_t>& counters, const std::vector<std::vector<std::uint64_t>>& redset_scansets,
           const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
           const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
           std::uint64_t n_tpcds_tables, corvanta::Engine engine, corvanta::Method method,
           const Allowed& allowed) {
            const corvanta::ProblemArguments args = problem_arguments(
                counters, redset_scansets, tpcds_scansets, r_table_to_scansets, n_redset_tables, n_tpcds_tables,
                allowed);
            return corvanta::search_memory_bytes(args, corvanta::worker_set_size(n_workers, n_threads, n_restarts),
                                                 n_workers, engine, method);
        },
        py::call_guard<ReleasedInterpreter>(),
        "Bytes of memory that a run_worker_set or BackgroundSearch of n_workers workers\n"
        "with these arguments is estimated to need: the estimate its memory check uses.\n"
        "Checks the arguments and builds the search's problem to find out.",
        py::arg("n_workers"), CORVANTA_PROBLEM_ARGS, py::arg("engine") = corvanta::Engine::automatic,
        py::kw_only(), py::arg("method") = corvanta::Method::restarts, py::arg("allowed") = py::none());

    // The names in CORVANTA_PROBLEM_ARGS are bound to parameters by position, so their order must
    // remain that of check_arguments. Two neighbours of the same type, such as n_threads and
    // n_restarts, could be swapped there without any error from the compiler. This call has no
    // `allowed`, so it says nothing about restricted targets.
    m.def("check_arguments", &corvanta::binding::check_arguments, py::call_guard<ReleasedInterpreter>(),
          "Checks the arguments of a search of n_workers workers as BackgroundSearch does,\n"
          "without running one: ValueError naming the first broken limit, or a call too\n"
          "large for this machine. r_table_to_scansets=None checks the index derived from\n"
          "redset_scansets, its size before anything is built.",
          py::arg("n_workers"), CORVANTA_PROBLEM_ARGS);

    using corvanta::BackgroundSearch;
    // The methods that wait or gather results release the interpreter lock. stop() and the
    // progress properties hold it, so that a caller can poll them between waits without giving up
    // its turn; what they call has to stay short for that reason.
    py::class_<BackgroundSearch>(
        m, "BackgroundSearch",
        "The workers of run_worker_set, searching on threads of their own while the\n"
        "caller waits, watches or stops them. Stopping and joining happen when the\n"
        "object is destroyed at the latest.")
        .def(py::init([](Ids worker_indices, std::uint64_t n_threads, std::optional<std::uint64_t> n_restarts,
                         Ids counters, const Lists& redset_scansets, const Lists& tpcds_scansets,
                         Lists r_table_to_scansets, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                         corvanta::Engine engine, corvanta::Method method, std::optional<Ids> budgets,
                         std::optional<double> time_limit, std::uint64_t seed, std::optional<double> kick_fraction,
                         double scanset_kick_share, std::uint64_t patience, std::uint64_t class_interval,
                         bool cpu_time_limit, bool split_steps, bool part_steps, std::optional<std::uint64_t> share_interval,
                         std::uint64_t agree_after, std::optional<std::uint64_t> light_work, const Allowed& allowed) {
                 // Released inside the factory and not by a call guard: a guard would also cover
                 // the step in which pybind11 attaches the new search to its Python object, and
                 // that step needs the lock. Here the lock is back as soon as the factory returns.
                 ReleasedInterpreter released;
                 const corvanta::ProblemArguments args =
                     problem_arguments(counters, redset_scansets, tpcds_scansets, r_table_to_scansets,
                                       n_redset_tables, n_tpcds_tables, allowed);
                 return std::make_unique<BackgroundSearch>(
                     std::move(worker_indices), n_threads,
                     make_plan(method, n_restarts, std::move(budgets), time_limit, seed, kick_fraction,
                               scanset_kick_share, patience, class_interval, cpu_time_limit, split_steps, part_steps, share_interval, agree_after, light_work),
                     args, engine);
             }),
             "Checks the arguments, then starts the search and returns. The keyword\n"
             "arguments mean what they mean for run_worker_set.",
             py::arg("worker_indices"), CORVANTA_PROBLEM_ARGS,
             py::arg("engine") = corvanta::Engine::automatic, CORVANTA_PLAN_ARGS, py::arg("allowed") = py::none())
        .def("wait_for", &BackgroundSearch::wait_for, py::call_guard<ReleasedInterpreter>(),
             "Waits at most `timeout` seconds; True once the search has ended.", py::arg("timeout"))
        .def_property_readonly("agreed", &BackgroundSearch::agreed,
                               "Whether the search ended because its cooperating chains agreed on their best.")
        .def_property_readonly("restarts_done", &BackgroundSearch::restarts_done,
                               "Restarts finished so far, over all workers (work_done).")
        .def_property_readonly("restarts_total", &BackgroundSearch::restarts_total,
                               "Restarts the whole search makes (work_total; 0 when not known).")
        .def_property_readonly("work_done", &BackgroundSearch::work_done,
                               "Units of work (restarts or iterations) finished so far, over all workers.")
        .def_property_readonly("work_total", &BackgroundSearch::work_total,
                               "Units of work of the whole search, or None when only the time limit ends it.")
        .def("stop", &BackgroundSearch::stop, "Asks the workers to stop soon; returns at once.")
        .def("join", &BackgroundSearch::join, py::call_guard<ReleasedInterpreter>(),
             "Waits until the search's threads have ended.")
        .def("results", &BackgroundSearch::results, py::call_guard<ReleasedInterpreter>(),
             "Each worker's best, in the order of worker_indices; raises the first worker\n"
             "error, or RuntimeError when the search was stopped before it finished.");

    using corvanta::BranchAndBoundResult;
    py::class_<BranchAndBoundResult>(m, "BranchAndBoundResult",
                                     "The answer of branch_and_bound: the best assignment found and its total.")
        .def_readonly("distance", &BranchAndBoundResult::distance,
                      "Total of `assignment`, priced from scratch like every search total.")
        .def_property_readonly(
            "assignment",
            [](const BranchAndBoundResult& r) {
                // A std::map iterates by ascending key and a Python dict keeps the order of
                // insertion, so table 2 comes before table 10 in what the caller sees. Each read
                // of the property builds a new dict; changing it leaves the result as it was.
                return std::map<std::uint64_t, std::uint64_t>(r.assignment.begin(), r.assignment.end());
            },
            "Redset table -> TPC-DS table, for every redset table, in table order.")
        .def_readonly("proven_optimal", &BranchAndBoundResult::proven_optimal,
                      "True when no assignment honouring `allowed` costs less than `distance`.")
        .def_readonly("lower_bound", &BranchAndBoundResult::lower_bound,
                      "No assignment honouring `allowed` costs less; `distance` once proven optimal.")
        .def_readonly("nodes", &BranchAndBoundResult::nodes, "Partial assignments the search visited.");

    // Bound without a call guard, because the function releases and retakes the lock by itself: it
    // needs the lock to look for signals and to throw the KeyboardInterrupt.
    m.def("branch_and_bound", &branch_and_bound,
          "The assignment of least total, proven by a depth-first branch and bound:\n"
          "every map of redset tables 1..n_redset_tables to TPC-DS tables\n"
          "1..n_tpcds_tables is priced like find_optimal_bijection prices it, and\n"
          "proven_optimal is True once no map can cost less. The search grows\n"
          "exponentially with the number of tables: it is meant for small workloads.\n"
          "\n"
          "allowed: {table: [targets]} restricts tables to the listed targets (an empty\n"
          "list allows all); the optimum is then proven among the maps that honour it.\n"
          "start: {table: target} for every table, a first answer to beat; it comes\n"
          "back unchanged when nothing costs strictly less.\n"
          "time_limit: seconds; when it runs out, the best assignment found so far comes\n"
          "back with proven_optimal False and a lower bound on the optimum. The set-up\n"
          "and the pricing of the answer count against it.\n"
          "Ctrl-C stops the search and raises KeyboardInterrupt.\n"
          "\n"
          "distance is always the true total of the assignment returned. Workloads whose\n"
          "totals could reach 2**53 are refused with ValueError.",
          py::arg("redset_scanset_counters"), py::arg("redset_scansets"), py::arg("tpcds_scansets"),
          py::arg("n_redset_tables"), py::arg("n_tpcds_tables"), py::kw_only(), py::arg("allowed") = py::none(),
          py::arg("start") = py::none(), py::arg("time_limit") = py::none());

    // The functions below take a Problem by const reference, so one object can serve several
    // searches, proofs and pricings, and the cost of converting large Python lists is paid once.
    py::class_<ProblemObject>(
        m, "Problem",
        "The problem of one call, converted and checked once: the redset scansets and\n"
        "their counters, the TPC-DS scansets, the two table counts, the table index\n"
        "(derived when not given) and the allowed targets. The checks are those of\n"
        "check_arguments for a search of n_workers workers on n_threads threads making\n"
        "n_restarts units of work each (0: a call that runs no worker); the messages\n"
        "are the same. start_search, prove and the pricing methods read it in place.\n"
        "The redset scansets may come flat instead, as NumPy arrays (redset_scansets\n"
        "None): scanset k is redset_ids[redset_offsets[k]:redset_offsets[k + 1]].")
        .def(py::init([](Ids counters, std::optional<Lists> redset_scansets, Lists tpcds_scansets,
                         std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                         std::optional<Lists> r_table_to_scansets, const Allowed& allowed, std::uint64_t n_workers,
                         std::uint64_t n_threads, std::uint64_t n_restarts, const std::optional<py::buffer>& redset_ids,
                         const std::optional<py::buffer>& redset_offsets) {
                 // Comes before the lock is released, because reading the NumPy arrays means
                 // taking and giving back buffer views. From the next line on, all the data is in
                 // C++ containers and the long checks can run without the lock.
                 Lists scansets = redset_lists(std::move(redset_scansets), redset_ids, redset_offsets, n_redset_tables);
                 ReleasedInterpreter released;
                 // An empty `allowed` is stored as no value at all, so whoever reads the problem
                 // later finds one form of "no restriction" and not two.
                 return std::make_unique<ProblemObject>(
                     std::move(counters), std::move(scansets), std::move(tpcds_scansets), n_redset_tables,
                     n_tpcds_tables, std::move(r_table_to_scansets), restriction(allowed) ? allowed : std::nullopt,
                     n_workers, n_threads, n_restarts);
             }),
             py::arg("redset_scanset_counters"), py::arg("redset_scansets"), py::arg("tpcds_scansets"),
             py::arg("n_redset_tables"), py::arg("n_tpcds_tables"), py::kw_only(),
             py::arg("r_table_to_scansets") = py::none(), py::arg("allowed") = py::none(), py::arg("n_workers") = 0,
             py::arg("n_threads") = 0, py::arg("n_restarts") = 0, py::arg("redset_ids") = py::none(),
             py::arg("redset_offsets") = py::none())
        .def_property_readonly("n_redset_tables", [](const ProblemObject& p) { return p.n_tables; })
        .def_property_readonly("n_tpcds_tables", [](const ProblemObject& p) { return p.n_target_tables; })
        .def_property_readonly("n_scansets", [](const ProblemObject& p) { return p.scansets.size(); })
        .def(
            "total",
            [](const ProblemObject& p, const std::unordered_map<std::uint64_t, std::uint64_t>& assignment) {
                // `list` is a local C++ vector, so the pricing after it can run without the lock.
                // A table out of range throws here, before any pricing is done.
                const std::vector<std::uint64_t> list = assignment_list(p, assignment);
                ReleasedInterpreter released;
                return p.pricing.total(list);
            },
            "The total of `assignment` ({table: target}, every table): counter times the\n"
            "distance to the nearest TPC-DS scanset, summed in scanset order, as the\n"
            "search sums it.",
            py::arg("assignment"))
        .def(
            "price",
            [](const ProblemObject& p, const std::unordered_map<std::uint64_t, std::uint64_t>& assignment) {
                const std::vector<std::uint64_t> list = assignment_list(p, assignment);
                // Declared outside the inner block so that the prices outlive it. The lock is
                // released for the pricing alone and is held again while the three results are put
                // together.
                std::vector<corvanta::ScansetPrice> prices;
                {
                    ReleasedInterpreter released;
                    prices = p.pricing.scansets(list);
                }
                double total = 0.0;
                std::vector<double> distances;
                std::vector<Ids> nearest;
                distances.reserve(prices.size());
                nearest.reserve(prices.size());
                for (std::size_t k = 0; k < prices.size(); ++k) {
                    // The order of this sum matters: floating-point addition can round differently
                    // in another order, and the total is promised to equal that of total(), which
                    // adds in scanset order. Counters 3 and 5 with distances 0.5 and 0.25 give 1.5
                    // + 1.25 = 2.75. It relies on prices[k] and counters[k] belonging to the same
                    // scanset.
                    total += static_cast<double>(p.counters[k]) * prices[k].distance;
                    distances.push_back(prices[k].distance);
                    // Moved to avoid copying the index lists; prices[k].nearest is not to be read
                    // after this line.
                    nearest.push_back(std::move(prices[k].nearest));
                }
                return std::make_tuple(total, std::move(distances), std::move(nearest));
            },
            "The total of `assignment` as total() gives it, each redset scanset's\n"
            "distance, and the indices of every TPC-DS scanset at that distance\n"
            "(ascending), the lists in scanset order.",
            py::arg("assignment"))
        .def(
            "random_baseline",
            [](const ProblemObject& p, const Ids& random_state, std::uint64_t samples, std::uint64_t n_threads) {
                // A generator private to this call, built from the words given. The caller's own
                // random.Random is not advanced, so a second call with the same state starts from
                // the same draws.
                corvanta::PythonRandom random(random_state);
                ReleasedInterpreter released;
                return p.pricing.random_baseline(random, samples, n_threads);
            },
            "The mean total of `samples` assignments that send tables 1..n_redset_tables,\n"
            "in order, to random.Random.randint(1, n_tpcds_tables) of the generator whose\n"
            "getstate() words (624 words and the position) are `random_state`. Up to\n"
            "n_threads threads price samples at once; the result does not depend on them.",
            py::arg("random_state"), py::arg("samples"), py::arg("n_threads") = 1);

    // The policy keep_alive<0, 1> makes the returned search hold on to `problem`. The search's
    // threads go on reading the problem in place after this call has returned, so without it a
    // caller who drops the last reference to the Problem would free the data under them.
    m.def(
        "start_search",
        [](const ProblemObject& problem, Ids worker_indices, std::uint64_t n_threads,
           std::optional<std::uint64_t> n_restarts, corvanta::Engine engine, corvanta::Method method,
           std::optional<Ids> budgets, std::optional<double> time_limit, std::uint64_t seed,
           std::optional<double> kick_fraction, double scanset_kick_share, std::uint64_t patience,
           std::uint64_t class_interval, bool cpu_time_limit, bool split_steps, bool part_steps,
           std::optional<std::uint64_t> share_interval, std::uint64_t agree_after, std::optional<std::uint64_t> light_work) {
            ReleasedInterpreter released;
            // The call has no `allowed` keyword, unlike BackgroundSearch: whatever restricts the
            // tables was fixed when the problem was built. To search under other targets, build
            // another Problem.
            return std::make_unique<BackgroundSearch>(
                std::move(worker_indices), n_threads,
                make_plan(method, n_restarts, std::move(budgets), time_limit, seed, kick_fraction, scanset_kick_share,
                          patience, class_interval, cpu_time_limit, split_steps, part_steps, share_interval, agree_after, light_work),
                problem.arguments(), engine);
        },
        "A BackgroundSearch of the workers on `problem`, started; the other arguments\n"
        "mean what they mean for BackgroundSearch.",
        py::keep_alive<0, 1>(), py::arg("problem"), py::arg("worker_indices"), py::arg("n_threads"), py::arg("n_restarts"),
        py::arg("engine") = corvanta::Engine::automatic, CORVANTA_PLAN_ARGS);

    using corvanta::BackgroundProof;
    // Bound without a constructor, so Python code cannot make one directly and obtains it from
    // start_proof, which also ties it to the problem it reads.
    py::class_<BackgroundProof>(
        m, "BackgroundProof",
        "The branch and bound on a thread of its own, started by start_proof, while the\n"
        "caller waits, watches or stops it. Stopping and joining happen when the object\n"
        "is destroyed at the latest.")
        .def("wait_for", &BackgroundProof::wait_for, py::call_guard<ReleasedInterpreter>(),
             "Waits at most `timeout` seconds; True once the walk has ended.", py::arg("timeout"))
        .def("stop", &BackgroundProof::stop, "Asks the walk to stop soon (it keeps its best); returns at once.")
        .def("join", &BackgroundProof::join, py::call_guard<ReleasedInterpreter>(),
             "Waits until the walk's thread has ended.")
        .def("result", &BackgroundProof::result, py::call_guard<ReleasedInterpreter>(),
             "Joins, then gives the walk's BranchAndBoundResult or raises its error.");

    // As with start_search, keep_alive<0, 1> keeps `problem` from being freed while the walk's
    // thread may still read it. The caller may therefore drop its own reference as soon as this
    // returns.
    m.def(
        "start_proof",
        [](const ProblemObject& problem, std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> start,
           std::optional<double> time_limit) {
            // The options take over `start` before the walk begins, so the background thread does
            // not depend on this lambda's parameters, which are gone once the call returns.
            corvanta::BranchAndBoundOptions options = proof_options(problem, std::move(start));
            ReleasedInterpreter released;
            return std::make_unique<BackgroundProof>(problem.arguments(), std::move(options), time_limit);
        },
        "The branch and bound of branch_and_bound on `problem` (its allowed targets\n"
        "included), started in the background. The time limit bounds the whole walk,\n"
        "its set-up and the pricing of its answer included (see proof_fixed_seconds).",
        py::keep_alive<0, 1>(), py::arg("problem"), py::kw_only(), py::arg("start") = py::none(), py::arg("time_limit") = py::none());
    // Works from the problem alone and starts no walk, so it can be asked before start_proof to
    // choose a limit. If it gives 2 seconds, a limit of 10 leaves about 8 for the walk itself.
    m.def(
        "proof_fixed_seconds",
        [](const ProblemObject& problem) { return corvanta::proof_fixed_seconds(problem.arguments()); },
        "About how many seconds the branch and bound on `problem` spends away from its\n"
        "clock (its set-up and the pricing of its answer): what a time limit must leave\n"
        "it beyond any walk.",
        py::arg("problem"));
    corvanta::binding::register_settle(m);
}
