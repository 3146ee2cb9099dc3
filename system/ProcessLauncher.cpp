#include "system/ProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// The argument vector and the environment of a child, as exec takes them.
class ExecVectors {
public:
    ExecVectors(const std::string& name, const std::vector<std::string>& arguments)
        : m_environment(ChildEnvironment()) {
        m_arguments.reserve(arguments.size() + 1);
        m_arguments.push_back(name);
        m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
        for (auto& argument : m_arguments) m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        for (auto& variable : m_environment) m_envp.push_back(variable.data());
        m_envp.push_back(nullptr);
    }
    char* const* Argv() const { return m_argv.data(); }
    char* const* Envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

void ReapInTheBackground(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A program that was just downloaded may still be open for writing for a
// moment (the engine lets go of a file when its task is removed), and exec
// refuses a file open for writing (ETXTBSY): retried for up to 2 s.
template <typename Start>
int StartRetryingWhileBusy(Start&& start) {
    for (int attempt = 0;; ++attempt) {
        const int result = start();
        if (result != ETXTBSY || attempt == kBusyRetries) return result;
        std::this_thread::sleep_for(kBusyRetryPause);
    }
}

int Spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
    const ExecVectors vectors(program, arguments);
    const SpawnSetup setup;
    if (!setup.Ready()) return ENOMEM;
    pid_t child = 0;
    const int result = StartRetryingWhileBusy([&] {
        return searchPath ? ::posix_spawnp(&child, program.c_str(), setup.Actions(),
                                           setup.Attributes(), vectors.Argv(), vectors.Envp())
                          : ::posix_spawn(&child, program.c_str(), setup.Actions(),
                                          setup.Attributes(), vectors.Argv(), vectors.Envp());
    });
    if (result != 0) return result;
    ReapInTheBackground(child);
    return 0;
}

// --- A start from a descriptor: fork, then exec of the descriptor itself.

constexpr int kProgramFd = 3;      // the program's file in the child
constexpr int kErrorReportFd = 4;  // where the child reports a failed exec
constexpr int kFirstSpareFd = 10;  // above both, for the moves

// Every signal at its default: handlers would not survive the exec anyway,
// ignored signals would (SIGPIPE). Async-signal-safe.
void DefaultEverySignal() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &byDefault, nullptr);
    }
}

// Everything from `first` on closed. Async-signal-safe.
void CloseFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    struct rlimit limit {};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? limit.rlim_cur
                            : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) ::close(static_cast<int>(fd));
}

// Tells the parent why the exec did not happen, and ends. Async-signal-safe.
[[noreturn]] void ReportAndExit(int reportFd, int error) {
    while (::write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child between fork and exec: this process has other threads, so only
// async-signal-safe calls, no allocation. Never returns; a failure is
// reported to the parent as its errno.
[[noreturn]] void ExecInChild(int programFd, bool script, const char* folder, char* const* argv,
                              char* const* envp, int errorReport) {
    DefaultEverySignal();
    // Both moved above 3 and 4 first, wherever they were.
    const int program = ::fcntl(programFd, F_DUPFD, kFirstSpareFd);
    if (program < 0) ReportAndExit(errorReport, errno);
    const int report = ::fcntl(errorReport, F_DUPFD_CLOEXEC, kFirstSpareFd);
    if (report < 0) ReportAndExit(errorReport, errno);
    if (::dup2(report, kErrorReportFd) < 0) ReportAndExit(report, errno);
    if (::fcntl(kErrorReportFd, F_SETFD, FD_CLOEXEC) < 0) ReportAndExit(report, errno);
    // A script's interpreter reads it from /dev/fd/3, which must stay open;
    // a binary needs nothing of it after the exec.
    if (::dup2(program, kProgramFd) < 0) ReportAndExit(kErrorReportFd, errno);
    if (!script && ::fcntl(kProgramFd, F_SETFD, FD_CLOEXEC) < 0)
        ReportAndExit(kErrorReportFd, errno);
    CloseFrom(kErrorReportFd + 1);
    if (::chdir(folder) != 0) ReportAndExit(kErrorReportFd, errno);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execveat(kProgramFd, "", argv, envp, AT_EMPTY_PATH);
    ReportAndExit(kErrorReportFd, errno);
}

// One fork and exec; 0 once the exec succeeded, else its errno.
int ForkAndExec(int fd, bool script, const std::string& folder, const ExecVectors& vectors) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // No signal handler of ours may run in the child before the exec.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0)
        ExecInChild(fd, script, folder.c_str(), vectors.Argv(), vectors.Envp(), report[1]);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == 0) {  // the exec closed the pipe: the program runs
        ReapInTheBackground(child);
        return 0;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) && error != 0 ? error : ECHILD;
}

bool StartsAsScript(int fd) {
    char magic[2] = {};
    return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!';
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

int LaunchProgramFromDescriptor(int fd, const std::string& name,
                                const std::vector<std::string>& arguments,
                                const std::string& folder) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if ((info.st_mode & S_IXUSR) == 0 && ::fchmod(fd, (info.st_mode & 07777) | S_IXUSR) != 0)
        return errno;
    const bool script = StartsAsScript(fd);
    const ExecVectors vectors(name, arguments);
    return StartRetryingWhileBusy([&] { return ForkAndExec(fd, script, folder, vectors); });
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
