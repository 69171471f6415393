// The timeout of a background task's wait.
#include "run/background_task.hpp"

namespace corvanta {

std::chrono::steady_clock::duration wait_timeout(double seconds) {
    constexpr double longest = 1e9;
    if (!(seconds > 0)) seconds = 0;
    if (seconds > longest) seconds = longest;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace corvanta
