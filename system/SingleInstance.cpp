#include "system/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/LogModule.h"
#include "platform/PrivateFiles.h"
#include "system/SystemTexts.h"

namespace ferrovane {
namespace {

// How long a later program waits for the first one to open its socket, and
// for its answer.
constexpr auto kConnectPatience = std::chrono::seconds(3);
constexpr auto kConnectRetry = std::chrono::milliseconds(20);
constexpr int kAnswerTimeoutMs = 1000;
constexpr const char* kAnswer = "ok";

std::string& KeptToken() {
    static std::string token;
    return token;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN);
}

int ConnectOnce(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

CSingleInstance::~CSingleInstance() {
    m_stopping = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof(one));
    }
    if (m_listener.joinable()) m_listener.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_socketPath.c_str());
    }
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_lockFd >= 0) ::close(m_lockFd);  // releases the lock
}

std::string CSingleInstance::InstanceName(int secretId, int packageType) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%u_%d", "ZEL_2016", static_cast<unsigned>(secretId),
                  packageType);
    return name;
}

namespace {

const char* UserRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? runtime : nullptr;
}

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Group or others may create or remove names in it (the lstat'ed mode).
bool OthersMayWriteIn(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 022) != 0;
}

}  // namespace

std::filesystem::path CSingleInstance::RuntimeFolder() {
    if (const char* runtime = UserRuntimeFolder()) return runtime;
    return FallbackFolder();
}

std::filesystem::path CSingleInstance::FallbackFolder() {
    std::filesystem::path cache;
    if (const char* given = std::getenv("XDG_CACHE_HOME"); given && given[0] == '/') {
        cache = given;
    } else if (const std::filesystem::path home = HomeFolder(); !home.empty()) {
        cache = home / ".cache";
    } else {
        return {};
    }
    return cache / "ferrovane" / "run";
}

std::string CSingleInstance::PrivateFolderProblem(const std::filesystem::path& folder) {
    if (folder.is_relative()) return text::kUnsafeFolderRelative;
    std::error_code error;
    if (!platform::CreatePrivateFolders(folder.parent_path(), error)) return error.message();
    if (::mkdir(folder.c_str(), platform::kPrivateFolderMode) != 0 && errno != EEXIST)
        return std::strerror(errno);
    if (std::string problem = ExistingFolderProblem(folder);
        problem != text::kUnsafeFolderMode || OthersMayWriteIn(folder))
        return problem;
    // Ours, readable by others but not theirs to change: private from now on.
    if (platform::MakeOwnPrivate(folder, platform::PrivateKind::Folder) !=
        platform::MadePrivate::Now)
        return text::kUnsafeFolderMode;
    return ExistingFolderProblem(folder);
}

std::string CSingleInstance::ExistingFolderProblem(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return text::kUnsafeFolderLink;
    if (!S_ISDIR(info.st_mode)) return text::kUnsafeFolderNotFolder;
    if (info.st_uid != ::geteuid()) return text::kUnsafeFolderOwner;
    if ((info.st_mode & 077) != 0) return text::kUnsafeFolderMode;
    return {};
}

void CSingleInstance::KeepActivationToken(const std::string& token) {
    KeptToken() = UsableToken(token);
}

std::string CSingleInstance::UsableToken(const std::string& token) {
    if (token.size() > kMaxTokenLength) return {};
    for (const char c : token)
        if (c <= ' ' || c > '~') return {};
    return token;
}

CSingleInstance::Result CSingleInstance::Acquire(const std::string& name,
                                                 ActivateHandler onActivate) {
    return Acquire(name, std::move(onActivate), RuntimeFolder(), UserRuntimeFolder() == nullptr);
}

CSingleInstance::Result CSingleInstance::Acquire(const std::string& name,
                                                 ActivateHandler onActivate,
                                                 const std::filesystem::path& folder,
                                                 bool mustBePrivate) {
    if (m_lockFd >= 0) return Result::First;
    if (folder.empty()) {  // no runtime folder and no home: nobody else's either
        LogText(KernelModuleLog(), text::kInstanceNoFolder);
        return Result::Failed;
    }
    if (mustBePrivate) {
        if (const std::string problem = PrivateFolderProblem(folder); !problem.empty()) {
            LogFormat(KernelModuleLog(), text::kInstanceFolderUnsafe, folder.c_str(),
                      problem.c_str());
            return Result::UnsafeFolder;
        }
    } else {
        std::error_code ec;
        platform::CreatePrivateFolders(folder, ec);  // as a runtime folder is
    }
    const std::filesystem::path lockPath = folder / (name + ".lock");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LogFormat(KernelModuleLog(), text::kInstanceLockFailed, errno, lockPath.c_str());
        return Result::Failed;
    }
    const std::filesystem::path socketPath = folder / (name + ".sock");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        AskFirstToActivate(socketPath);
        return Result::OtherRunning;
    }
    m_lockFd = fd;
    m_onActivate = std::move(onActivate);
    StartListener(socketPath);  // without a socket this program still owns the configuration
    return Result::First;
}

void CSingleInstance::AskOwnerToComeForward(const std::string& name,
                                            const std::filesystem::path& folder) {
    if (folder.empty() || (folder == FallbackFolder() && !ExistingFolderProblem(folder).empty()))
        return;
    const std::filesystem::path lockPath = folder / (name + ".lock");
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;  // no program of this configuration ever ran in this session
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    // The owner runs in another session when nobody here holds the lock.
    if (held) AskFirstToActivate(folder / (name + ".sock"));
}

bool CSingleInstance::StartListener(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) return false;
    ::unlink(socketPath.c_str());  // left by a program that died; we hold the lock
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return false;
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_socketPath = socketPath;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_listener = std::thread([this] { ListenLoop(); });
    return true;
}

void CSingleInstance::ListenLoop() {
    while (!m_stopping) {
        pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (m_stopping || (entries[1].revents & POLLIN)) return;
        if (!(entries[0].revents & POLLIN)) continue;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ServeClient(client);
        ::close(client);
    }
}

// "activate", or "activate <token>", in one message.
void CSingleInstance::ServeClient(int client) {
    char buffer[std::char_traits<char>::length(kActivate) + 1 + kMaxTokenLength + 1] = {};
    if (!WaitReadable(client, kAnswerTimeoutMs)) return;
    const ssize_t length = ::read(client, buffer, sizeof(buffer) - 1);
    const std::size_t prefix = std::strlen(kActivate);
    if (length <= 0 || std::strncmp(buffer, kActivate, prefix) != 0) return;
    std::string token;
    if (static_cast<std::size_t>(length) > prefix + 1 && buffer[prefix] == ' ')
        token = UsableToken(
            std::string(buffer + prefix + 1, static_cast<std::size_t>(length) - prefix - 1));
    if (m_onActivate) m_onActivate(token);
    [[maybe_unused]] const auto written = ::write(client, kAnswer, std::strlen(kAnswer));
}

bool CSingleInstance::AskFirstToActivate(const std::filesystem::path& socketPath) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    int fd = ConnectOnce(socketPath);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kConnectRetry);
        fd = ConnectOnce(socketPath);
    }
    if (fd < 0) return false;
    bool answered = false;
    std::string message = kActivate;
    if (!KeptToken().empty()) message += " " + KeptToken();
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) > 0 &&
        WaitReadable(fd, kAnswerTimeoutMs)) {
        char reply[8] = {};
        answered = ::read(fd, reply, sizeof(reply) - 1) > 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace ferrovane
