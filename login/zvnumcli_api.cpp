#include "login/zvnumcli_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/LogModule.h"
#include "platform/DebugOutput.h"
#include "vsso/SsoSettings.h"

namespace ferrovane::login {
namespace {

// The built-in account-number server; sso.conf may name another.
constexpr const char* kDefaultFlagHost = "accnum.ferrovane.invalid";
constexpr const char* kDefaultFlagAddress = "127.0.0.1";
constexpr std::uint16_t kDefaultFlagPort = 443;

void Log(const ZvnumLogger& log, const std::string& line) {
    if (log) log(line);
}

// The first IPv4 address of `host`; false when it does not resolve.
bool Resolve(const std::string& host, sockaddr_in& address) {
    if (host.empty()) return false;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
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

zvnumcli_api::zvnumcli_api(ZvnumLogger logger) : m_log(std::move(logger)) {}

zvnumcli_api::~zvnumcli_api() { Close(); }

void zvnumcli_api::LogFailure(int line, const char* message, int error) const {
    Log(m_log, std::string(kZvnumSourceName) + ":" + std::to_string(line) + message +
                   std::to_string(error));
}

bool zvnumcli_api::Connect(const std::string& host, const std::string& fallbackAddress,
                           std::uint16_t port, std::chrono::milliseconds connectWait) {
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!Resolve(host, address) &&
        inet_pton(AF_INET, fallbackAddress.c_str(), &address.sin_addr) != 1) {
        LogFailure(__LINE__, "connect failed with error", EHOSTUNREACH);
        return false;
    }
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        LogFailure(__LINE__, "connect failed with error", errno);
        return false;
    }
    // A connect that may not hang for minutes on a silent address.
    if (!SetNonBlocking(m_socket)) {
        LogFailure(__LINE__, "connect failed with error", errno);
        Close();
        return false;
    }
    int error = 0;
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd waiting{m_socket, POLLOUT, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(connectWait.count()));
            socklen_t length = sizeof error;
            if (ready <= 0) {
                error = ready == 0 ? ETIMEDOUT : errno;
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
    const int flags = fcntl(m_socket, F_GETFL, 0);
    fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool zvnumcli_api::Send(const cs_msg& message) {
    std::vector<std::uint8_t> frame;
    if (m_socket < 0 || !EncodeFrame(message, frame, m_log)) {
        LogFailure(__LINE__, "Failed to init cdc", 0);
        return false;
    }
    const ssize_t sent = send(m_socket, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(frame.size())) {
        LogFailure(__LINE__, "Failed to init cdc", sent < 0 ? errno : 0);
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
        pollfd waiting{m_socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(wait.count()));
        if (ready <= 0) {
            LogFailure(__LINE__, "", ready == 0 ? ETIMEDOUT : errno);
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
                       std::vector<std::uint8_t>& flags, const ZvnumLogger& log) {
    flags.clear();
    zvnumcli_api client(log);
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
