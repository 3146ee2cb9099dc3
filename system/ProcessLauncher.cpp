#include "system/ProcessLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Translation.h"

extern char** environ;

namespace ferrovane {
namespace {

constexpr int kBusyRetries = 40;
constexpr std::chrono::milliseconds kBusyRetryPause{50};
constexpr int kFirstInheritedFd = 3;  // the child keeps stdin, stdout and stderr only

// The child starts clean: no descriptor of ours beyond the standard streams
// (the engine's sockets, the databases, the instance lock), every signal at
// its default (we ignore SIGPIPE) and none blocked.
class SpawnSetup {
public:
    SpawnSetup() {
        m_ready = ::posix_spawn_file_actions_init(&m_actions) == 0;
        m_ready = ::posix_spawnattr_init(&m_attributes) == 0 && m_ready;
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        m_ready = m_ready &&
                  ::posix_spawn_file_actions_addclosefrom_np(&m_actions, kFirstInheritedFd) == 0 &&
                  ::posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
                  ::posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
                  ::posix_spawnattr_setflags(&m_attributes,
                                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&m_attributes);
        ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Ready() const { return m_ready; }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
    bool m_ready = false;
};

int Spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto environment = ChildEnvironment();
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const SpawnSetup setup;
    if (!setup.Ready()) return ENOMEM;
    pid_t child = 0;
    int result = 0;
    // A program that was just downloaded may still be open for writing for a
    // moment (the engine lets go of a file when its task is removed), and
    // exec refuses a file open for writing (ETXTBSY): retried for up to 2 s.
    for (int attempt = 0;; ++attempt) {
        result = searchPath ? ::posix_spawnp(&child, program.c_str(), setup.Actions(),
                                             setup.Attributes(), argv.data(), envp.data())
                            : ::posix_spawn(&child, program.c_str(), setup.Actions(),
                                            setup.Attributes(), argv.data(), envp.data());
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

std::vector<std::string> ChildEnvironment() {
    constexpr std::string_view kLanguage = "LANGUAGE=";
    std::vector<std::string> variables;
    for (char** variable = environ; variable && *variable; ++variable) {
        if (std::strncmp(*variable, kLanguage.data(), kLanguage.size()) != 0)
            variables.emplace_back(*variable);
    }
    if (const auto language = platform::LanguageToHandOn())
        variables.push_back(std::string(kLanguage) + *language);
    return variables;
}

}  // namespace ferrovane
