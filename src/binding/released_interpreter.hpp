// The interpreter lock released around a blocking native call, in a way that
// stays safe when the interpreter exits while the call is still blocked.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvanta::binding {

// Set by an exit handler of the interpreter (Python's atexit), on the thread
// that runs the exit. From then on the interpreter may be finalised at any
// moment, and a thread that takes the interpreter lock during finalisation is
// ended from inside the lock (pthread_exit), which aborts a process whose
// native frames cannot be unwound that way.
inline std::atomic<bool> interpreter_exiting{false};
inline std::thread::id exiting_thread;

// Registers the exit handler; called once when the module is executed.
inline void watch_interpreter_exit() {
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function([] {
        exiting_thread = std::this_thread::get_id();
        interpreter_exiting.store(true, std::memory_order_release);
    }));
}

// When the interpreter is exiting and this is not the exiting thread, waits
// until the process ends, touching no Python state; else returns at once.
// Called before a thread that released the interpreter lock takes it back.
inline void wait_forever_if_interpreter_exiting() {
    if (interpreter_exiting.load(std::memory_order_acquire) && std::this_thread::get_id() != exiting_thread) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Releases the interpreter lock for its lifetime (a call guard). When the
// interpreter is exiting, any thread but the exiting one never takes the lock
// back: it waits here until the process ends, touching no Python state (such
// a thread is a daemon thread; nothing waits for it). The exiting thread
// itself may still take the lock, as its exit handlers and finalisation run
// under it.
class ReleasedInterpreter {
public:
    ReleasedInterpreter() : state_(PyEval_SaveThread()) {}

    // Not noexcept: should the interpreter end this thread while it waits for
    // the lock, the thread's unwinding must be able to pass through here.
    ~ReleasedInterpreter() noexcept(false) {
        wait_forever_if_interpreter_exiting();
        PyEval_RestoreThread(state_);
    }

    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace corvanta::binding
