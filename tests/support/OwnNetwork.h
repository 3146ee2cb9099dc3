// Runs a piece of a test in a network namespace of its own: a forked child
// that unshares the network, runs `setup` (ip commands) and then `body`.
// Nothing it does reaches this machine's own interfaces. Needs root.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace ferrovane::testing {

// True when the body returned true; `why` holds what the body said otherwise.
inline bool RunInOwnNetwork(const std::string& setup,
                            const std::function<bool(std::string& why)>& body, std::string& why) {
    int said[2];
    if (::pipe(said) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(said[0]);
        std::string message = "could not make the network namespace";
        bool passed = false;
        if (::unshare(CLONE_NEWNET) == 0 && std::system(setup.c_str()) == 0) {
            message.clear();
            passed = body(message);
        }
        [[maybe_unused]] const auto written = ::write(said[1], message.data(), message.size());
        ::_exit(passed ? 0 : 1);
    }
    ::close(said[1]);
    why.clear();
    char buffer[512];
    ssize_t got;
    while ((got = ::read(said[0], buffer, sizeof buffer)) > 0)
        why.append(buffer, static_cast<std::size_t>(got));
    ::close(said[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ferrovane::testing
