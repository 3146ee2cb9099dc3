#include "net/ShareServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "net/LocalNetwork.h"

namespace ferrovane {
namespace {

constexpr std::size_t kSendPiece = 256 * 1024;
constexpr const char* kPathPrefix = "/ferrovane/";

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A whole decimal number that fits, nothing else.
std::optional<std::uint64_t> Decimal(const std::string& text, std::size_t maxDigits = 19) {
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

struct Request {
    bool head = false;  // HEAD: no body
    std::string target;
    std::optional<std::string> range;
    bool close = false;
};

// The request's head (up to the blank line); nothing when it does not read.
std::optional<Request> ParseHead(const std::string& head) {
    Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto lastSpace = line.rfind(' ');
    if (firstSpace == std::string::npos || lastSpace == firstSpace) return std::nullopt;
    const std::string method = line.substr(0, firstSpace);
    const std::string version = line.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    if (method != "GET" && method != "HEAD") return std::nullopt;
    request.head = method == "HEAD";
    request.close = version == "HTTP/1.0";
    request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string field = head.substr(start, lineEnd - start);
        const auto colon = field.find(':');
        if (colon == std::string::npos) return std::nullopt;
        const std::string name = Lower(field.substr(0, colon));
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (name == "range") {
            if (request.range) return std::nullopt;  // two ranges: not ours
            request.range = value;
        } else if (name == "connection") {
            request.close = Lower(value) == "close";
        }
    }
    return request;
}

// "bytes=A-B" or "bytes=A-" within `size`: the first and last byte.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseRange(const std::string& text,
                                                                  std::uint64_t size) {
    if (text.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string spec = text.substr(6);
    const auto dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto first = Decimal(spec.substr(0, dash));
    const std::string lastText = spec.substr(dash + 1);
    if (!first || *first >= size) return std::nullopt;
    std::uint64_t last = size - 1;
    if (!lastText.empty()) {
        const auto given = Decimal(lastText);
        if (!given || *given < *first) return std::nullopt;
        last = std::min(*given, size - 1);
    }
    return std::make_pair(*first, last);
}

std::string Status(int code) {
    switch (code) {
        case 200:
            return "200 OK";
        case 206:
            return "206 Partial Content";
        case 400:
            return "400 Bad Request";
        case 404:
            return "404 Not Found";
        case 416:
            return "416 Range Not Satisfiable";
        case 431:
            return "431 Request Header Fields Too Large";
        default:
            return "503 Service Unavailable";
    }
}

std::string RefusalHead(int code, const std::string& extra = {}) {
    return "HTTP/1.1 " + Status(code) + "\r\nContent-Length: 0\r\nConnection: close\r\n" + extra +
           "\r\n";
}

}  // namespace

struct CShareServer::Connection {
    int fd = -1;
    std::string in;   // the request's head as it arrives
    std::string out;  // the answer's head
    std::size_t outSent = 0;
    int file = -1;         // the body's file
    off_t bodyOffset = 0;  // next byte of the file to send
    std::uint64_t bodyLeft = 0;
    bool closeAfter = false;
    std::int64_t lastActivityNs = 0;

    ~Connection() {
        CloseFd(file);
        CloseFd(fd);
    }
    bool Sending() const { return outSent < out.size() || bodyLeft > 0; }
};

CShareServer::CShareServer() = default;

CShareServer::~CShareServer() { Stop(); }

bool CShareServer::Start(tagShareOptions options, std::string& error) {
    if (Running()) return true;
    m_options = std::move(options);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_options.port);
    if (::getaddrinfo(m_options.bindAddress.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error = "not an address to listen on: " + m_options.bindAddress;
        return false;
    }
    m_listen = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1, no = 0;
    if (m_listen >= 0) {
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (found->ai_family == AF_INET6)
            ::setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    const bool listening = m_listen >= 0 &&
                           ::bind(m_listen, found->ai_addr, found->ai_addrlen) == 0 &&
                           ::listen(m_listen, 16) == 0;
    ::freeaddrinfo(found);
    if (!listening || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        CloseFd(m_listen);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_stop = false;
    m_lastRefillNs = NowNs();
    m_tokens = 0;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CShareServer::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &wake, 1);
    m_thread.join();
    m_connections.clear();
    CloseFd(m_listen);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
    std::lock_guard guard(m_lock);
    m_stats.openConnections = 0;
}

void CShareServer::SetFiles(std::vector<tagSharedFile> files) {
    std::lock_guard guard(m_lock);
    m_options.files = std::move(files);
}

CShareServer::Statistics CShareServer::Stats() const {
    std::lock_guard guard(m_lock);
    return m_stats;
}

// Bytes the upload limit lets go now; the bucket holds at most a tenth of a
// second's worth, so a quiet spell never turns into a burst.
std::uint64_t CShareServer::Allowance() {
    if (m_options.uploadLimit == 0) return UINT64_MAX;
    const std::int64_t now = NowNs();
    const double limit = static_cast<double>(m_options.uploadLimit);
    m_tokens = std::min(m_tokens + limit * static_cast<double>(now - m_lastRefillNs) / 1e9,
                        std::max(limit / 10, 64.0 * 1024));
    m_lastRefillNs = now;
    return m_tokens > 0 ? static_cast<std::uint64_t>(m_tokens) : 0;
}

void CShareServer::Serve() {
    while (!m_stop) {
        std::uint64_t allowance = Allowance();
        std::vector<pollfd> polled{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        bool waitingForTokens = false;
        for (const auto& connection : m_connections) {
            short events = POLLIN;
            if (connection->Sending()) {
                events = allowance > 0 ? POLLOUT : 0;
                waitingForTokens = waitingForTokens || allowance == 0;
            }
            polled.push_back({connection->fd, events, 0});
        }
        const int timeoutMs = waitingForTokens ? 10 : 1000;
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (m_stop) break;
        if (polled[1].revents & POLLIN) Accept();
        const std::int64_t now = NowNs();
        for (std::size_t i = 2; i < polled.size(); ++i) {
            Connection& connection = *m_connections[i - 2];
            bool keep = true;
            if (polled[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                keep = false;
            } else if (polled[i].revents & POLLIN && !connection.Sending()) {
                keep = ReadRequest(connection);
            } else if (polled[i].revents & POLLOUT) {
                keep = SendSome(connection, allowance);
            } else if (now - connection.lastActivityNs > std::int64_t{kIdleSeconds} * 1000000000) {
                keep = false;
            }
            if (!keep) CloseFd(connection.fd);
        }
        std::erase_if(m_connections, [](const auto& connection) { return connection->fd < 0; });
        std::lock_guard guard(m_lock);
        m_stats.openConnections = static_cast<std::uint32_t>(m_connections.size());
    }
}

void CShareServer::Accept() {
    for (int accepted = 0; accepted < 16; ++accepted) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!IsLocalNetworkAddress(reinterpret_cast<sockaddr*>(&peer), length)) {
            ::close(fd);  // not a byte to a machine outside the local network
            std::lock_guard guard(m_lock);
            ++m_stats.refusedPeers;
            continue;
        }
        if (m_connections.size() >= m_options.maxConnections) {
            const std::string busy = RefusalHead(503, "Retry-After: 5\r\n");
            [[maybe_unused]] const auto sent = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            ::close(fd);
            std::lock_guard guard(m_lock);
            ++m_stats.refusedRequests;
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->lastActivityNs = NowNs();
        m_connections.push_back(std::move(connection));
    }
}

bool CShareServer::ReadRequest(Connection& connection) {
    char buffer[4096];
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    connection.lastActivityNs = NowNs();
    connection.in.append(buffer, static_cast<std::size_t>(got));
    const auto end = connection.in.find("\r\n\r\n");
    const std::size_t headLength = end == std::string::npos ? connection.in.size() : end + 4;
    if (headLength > kMaxRequestHead) {
        Refuse(connection, 431);
        return true;
    }
    if (end == std::string::npos) return true;
    const std::string head = connection.in.substr(0, end + 2);
    connection.in.erase(0, end + 4);
    Answer(connection, head);
    return true;
}

// A refusal's head; the connection ends once it is sent.
void CShareServer::Refuse(Connection& connection, int code, const std::string& extra) {
    connection.out = RefusalHead(code, extra);
    connection.outSent = 0;
    connection.bodyLeft = 0;
    connection.closeAfter = true;
    std::lock_guard guard(m_lock);
    ++m_stats.refusedRequests;
}

// The answer to one request: its head in `out`, its body from the file.
void CShareServer::Answer(Connection& connection, const std::string& head) {
    const auto refuse = [&](int code, const std::string& extra = {}) {
        Refuse(connection, code, extra);
    };
    const auto request = ParseHead(head);
    if (!request) return refuse(400);
    const std::string prefix = kPathPrefix + m_options.listDigest + "/";
    if (request->target.rfind(prefix, 0) != 0) return refuse(404);
    const auto index = Decimal(request->target.substr(prefix.size()), 9);
    if (!index) return refuse(404);
    std::optional<tagSharedFile> shared;
    {
        std::lock_guard guard(m_lock);
        for (const auto& file : m_options.files)
            if (file.index == *index) shared = file;
    }
    if (!shared) return refuse(404);
    const int file = ::open(shared->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != shared->size || shared->size == 0) {
        if (file >= 0) ::close(file);
        return refuse(404);  // changed since it was verified: not served
    }
    std::uint64_t first = 0, last = shared->size - 1;
    if (request->range) {
        const auto range = ParseRange(*request->range, shared->size);
        if (!range) {
            ::close(file);
            return refuse(416, "Content-Range: bytes */" + std::to_string(shared->size) + "\r\n");
        }
        std::tie(first, last) = *range;
    }
    const std::uint64_t length = last - first + 1;
    std::string out = "HTTP/1.1 " + Status(request->range ? 206 : 200) + "\r\n";
    out += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (request->range)
        out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(shared->size) + "\r\n";
    out += request->close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    CloseFd(connection.file);
    connection.out = std::move(out);
    connection.outSent = 0;
    connection.file = file;
    connection.bodyOffset = static_cast<off_t>(first);
    connection.bodyLeft = request->head ? 0 : length;
    connection.closeAfter = request->close;
    std::lock_guard guard(m_lock);
    ++m_stats.requestsServed;
}

// Sends what the socket and the upload limit take; false when the
// connection ends.
bool CShareServer::SendSome(Connection& connection, std::uint64_t& allowance) {
    connection.lastActivityNs = NowNs();
    if (connection.outSent < connection.out.size()) {
        const ssize_t sent = ::send(connection.fd, connection.out.data() + connection.outSent,
                                    connection.out.size() - connection.outSent, MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EINTR;
        connection.outSent += static_cast<std::size_t>(sent);
        if (connection.outSent < connection.out.size()) return true;
    }
    if (connection.bodyLeft > 0 && allowance > 0) {
        const std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>({connection.bodyLeft, kSendPiece, allowance}));
        const ssize_t sent =
            ::sendfile(connection.fd, connection.file, &connection.bodyOffset, piece);
        if (sent < 0) return errno == EAGAIN || errno == EINTR;
        if (sent == 0) return false;  // the file shrank under us
        connection.bodyLeft -= static_cast<std::uint64_t>(sent);
        if (m_options.uploadLimit) {
            m_tokens -= static_cast<double>(sent);
            allowance -= std::min<std::uint64_t>(allowance, static_cast<std::uint64_t>(sent));
        }
        std::lock_guard guard(m_lock);
        m_stats.bytesServed += static_cast<std::uint64_t>(sent);
    }
    if (connection.Sending()) return true;
    CloseFd(connection.file);
    connection.out.clear();
    connection.outSent = 0;
    if (connection.closeAfter) return false;
    // The next request may already be here (pipelined).
    if (const auto end = connection.in.find("\r\n\r\n"); end != std::string::npos) {
        const std::string head = connection.in.substr(0, end + 2);
        connection.in.erase(0, end + 4);
        Answer(connection, head);
    }
    return true;
}

}  // namespace ferrovane
