#include "login/zvnumcli_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/LogModule.h"
#include "platform/DebugOutput.h"
#include "platform/StopSignal.h"
#include "vsso/SsoSettings.h"

namespace ferrovane::login {
namespace {

// The built-in account-number server; sso.conf may name another.
constexpr const char* kDefaultFlagHost = "accnum.ferrovane.invalid";
constexpr const char* kDefaultFlagAddress = "127.0.0.1";
constexpr std::uint16_t kDefaultFlagPort = 443;

using Clock = std::chrono::steady_clock;

void Log(const ZvnumLogger& log, const std::string& line) {
    if (log) log(line);
}

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until `fd` is ready for `events`, `until` passes or `stopFd` (may be
// -1) becomes readable; a stop wins over readiness.
WaitResult WaitFor(int fd, short events, Clock::time_point until, int stopFd) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
            0, std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        pollfd waiting[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(waiting, stopFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return WaitResult::Failed;
        if (stopFd >= 0 && waiting[1].revents != 0) return WaitResult::Stopped;
        if (ready > 0) return WaitResult::Ready;
        if (Clock::now() >= until) return WaitResult::TimedOut;
    }
}

int WaitError(WaitResult result) {
    switch (result) {
        case WaitResult::TimedOut:
            return ETIMEDOUT;
        case WaitResult::Stopped:
            return ECANCELED;
        default:
            return errno;
    }
}

// The first IPv4 address of `host`, looked up now (may block in the resolver).
bool LookUp(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// A lookup on a thread of its own, so a resolver that does not answer holds
// nobody: the waiter leaves at its deadline and the thread ends by itself.
struct PendingLookup {
    std::mutex lock;
    bool found = false;
    in_addr address{};
    platform::StopSignal done;
};

enum class Lookup { Found, NotFound, Stopped };

// The first IPv4 address of `host` within `until`; IPv4 text needs no lookup.
Lookup Resolve(const std::string& host, in_addr& address, Clock::time_point until, int stopFd) {
    if (host.empty()) return Lookup::NotFound;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return Lookup::Found;
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, host] {
            in_addr found{};
            const bool ok = LookUp(host, found);
            {
                std::lock_guard guard(pending->lock);
                pending->found = ok;
                pending->address = found;
            }
            pending->done.Fire();
        }).detach();
    } catch (const std::system_error&) {
        return Lookup::NotFound;  // no thread to spare: the fallback address serves
    }
    switch (WaitFor(pending->done.Fd(), POLLIN, until, stopFd)) {
        case WaitResult::Stopped:
            return Lookup::Stopped;
        case WaitResult::Ready: {
            std::lock_guard guard(pending->lock);
            address = pending->address;
            return pending->found ? Lookup::Found : Lookup::NotFound;
        }
        default:
            return Lookup::NotFound;
    }
}

bool SetNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ZvnumLogger DefaultZvnumLogger() {
    return [](const std::string& line) {
        LogText(KernelModuleLog(), line);
        platform::OutputDebugString(line);
    };
}

zvnumcli_api::zvnumcli_api(ZvnumLogger logger, int stopFd)
    : m_log(std::move(logger)), m_stopFd(stopFd) {}

zvnumcli_api::~zvnumcli_api() { Close(); }

void zvnumcli_api::LogFailure(int line, const char* message, int error) const {
    Log(m_log, std::string(kZvnumSourceName) + ":" + std::to_string(line) + message +
                   std::to_string(error));
}

bool zvnumcli_api::Connect(const std::string& host, const std::string& fallbackAddress,
                           std::uint16_t port, std::chrono::milliseconds exchangeTime) {
    Close();
    m_deadline = Clock::now() + exchangeTime;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const Lookup lookup =
        Resolve(host, address.sin_addr, std::min(m_deadline, Clock::now() + kLookupWait), m_stopFd);
    if (lookup == Lookup::Stopped) {
        LogFailure(__LINE__, "connect failed with error", ECANCELED);
        return false;
    }
    if (lookup == Lookup::NotFound &&
        inet_pton(AF_INET, fallbackAddress.c_str(), &address.sin_addr) != 1) {
        LogFailure(__LINE__, "connect failed with error", EHOSTUNREACH);
        return false;
    }
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        LogFailure(__LINE__, "connect failed with error", errno);
        return false;
    }
    // Non-blocking from here on: every wait is a poll bounded by the deadline.
    int error = 0;
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const WaitResult waited = WaitFor(m_socket, POLLOUT, m_deadline, m_stopFd);
            socklen_t length = sizeof error;
            if (waited != WaitResult::Ready) {
                error = WaitError(waited);
            } else if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        LogFailure(__LINE__, "connect failed with error", error);
        Close();
        return false;
    }
    return true;
}

bool zvnumcli_api::Send(const cs_msg& message) {
    std::vector<std::uint8_t> frame;
    if (m_socket < 0 || !EncodeFrame(message, frame, m_log)) {
        LogFailure(__LINE__, "Failed to init cdc", 0);
        return false;
    }
    // One frame of at most 1024 bytes: one send almost always takes it all;
    // a full send buffer waits, within the deadline.
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t now = send(m_socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (now > 0) {
            sent += static_cast<std::size_t>(now);
            continue;
        }
        if (now < 0 && errno == EINTR) continue;
        if (now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitResult waited = WaitFor(m_socket, POLLOUT, m_deadline, m_stopFd);
            if (waited == WaitResult::Ready) continue;
            LogFailure(__LINE__, "Failed to init cdc", WaitError(waited));
            return false;
        }
        LogFailure(__LINE__, "Failed to init cdc", now < 0 ? errno : 0);
        return false;
    }
    return true;
}

bool zvnumcli_api::Receive(cs_msg& message, const std::function<bool()>& cancel,
                           std::chrono::milliseconds wait) {
    if (m_socket < 0 || !SetNonBlocking(m_socket)) {
        LogFailure(__LINE__, "Failed to init cdc", errno);
        return false;
    }
    ReplyFrame frame;
    std::uint8_t buffer[kMaxFrameBytes];
    for (;;) {
        if (cancel && cancel()) {
            LogFailure(__LINE__, "", 0);
            return false;
        }
        const WaitResult waited =
            WaitFor(m_socket, POLLIN, std::min(m_deadline, Clock::now() + wait), m_stopFd);
        if (waited != WaitResult::Ready) {
            LogFailure(__LINE__, "", WaitError(waited));
            return false;
        }
        const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) {
            LogFailure(__LINE__, "", got < 0 ? errno : 0);
            return false;
        }
        switch (frame.Add(buffer, static_cast<std::size_t>(got))) {
            case ReplyFrame::State::NeedMore:
                continue;
            case ReplyFrame::State::TooLong:
            case ReplyFrame::State::TooShort:
                LogFailure(__LINE__, "", static_cast<int>(frame.DeclaredLength()));
                return false;
            case ReplyFrame::State::Complete:
                if (!DecodeFrame(frame.Bytes().data(), frame.Bytes().size(), message, m_log)) {
                    LogFailure(__LINE__, "", 0);
                    return false;
                }
                return true;
        }
    }
}

void zvnumcli_api::Close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

FlagServerAddress ConfiguredFlagServer() {
    FlagServerAddress server{kDefaultFlagHost, kDefaultFlagAddress, kDefaultFlagPort};
    if (auto host = vsso::ReadSetting(vsso::kKeyFlagServerHost); !host.empty()) server.host = host;
    if (auto address = vsso::ReadSetting(vsso::kKeyFlagServerAddress); !address.empty())
        server.fallbackAddress = address;
    if (auto port = vsso::ReadSetting(vsso::kKeyFlagServerPort); !port.empty()) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(port.c_str(), &end, 10);
        if (*end == '\0' && value > 0 && value < 65536)
            server.port = static_cast<std::uint16_t>(value);
    }
    return server;
}

bool QueryAccountFlags(const FlagServerAddress& server, std::uint32_t time, std::uint32_t account,
                       std::vector<std::uint8_t>& flags, const ZvnumLogger& log, int stopFd) {
    flags.clear();
    zvnumcli_api client(log, stopFd);
    if (!client.Connect(server.host, server.fallbackAddress, server.port)) return false;
    cs_msg request;
    request.command = kCmdAccountRequest;
    request.request = {time, account, kFlagQueryAppId};
    if (!client.Send(request)) return false;
    cs_msg reply;
    if (!client.Receive(reply)) return false;
    if (reply.command != kCmdAccountReply) return false;
    flags = std::move(reply.reply.flags);
    return true;
}

}  // namespace ferrovane::login
