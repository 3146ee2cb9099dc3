#include "system/ProcessLauncher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace ferrovane {
namespace {

constexpr int kBusyRetries = 40;
constexpr std::chrono::milliseconds kBusyRetryPause{50};

int Spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    int result = 0;
    // A program that was just downloaded may still be open for writing for a
    // moment (the engine lets go of a file when its task is removed), and
    // exec refuses a file open for writing (ETXTBSY): retried for up to 2 s.
    for (int attempt = 0;; ++attempt) {
        result =
            searchPath
                ? ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ)
                : ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (result != ETXTBSY || attempt == kBusyRetries) break;
        std::this_thread::sleep_for(kBusyRetryPause);
    }
    if (result != 0) return result;
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

void MakeExecutableForUser(const std::string& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if ((info.st_mode & S_IXUSR) == 0) ::chmod(program.c_str(), info.st_mode | S_IXUSR);
}

}  // namespace

int LaunchProgram(const std::string& program, const std::vector<std::string>& arguments) {
    MakeExecutableForUser(program);
    return Spawn(program, arguments, false);
}

int LaunchCommand(const std::string& command, const std::vector<std::string>& arguments) {
    return Spawn(command, arguments, true);
}

}  // namespace ferrovane
