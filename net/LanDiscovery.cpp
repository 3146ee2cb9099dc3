#include "net/LanDiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/LocalNetwork.h"

namespace ferrovane {
namespace {

constexpr const char* kMagic = "FERROVANE 1 ";
constexpr std::size_t kMaxDatagram = 512;
constexpr std::size_t kMaxDigest = 128;
constexpr std::size_t kMaxPeers = 32;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsHex(const std::string& text) {
    return !text.empty() && text.size() <= kMaxDigest &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The broadcast addresses of the interfaces that are up and have an IPv4
// address of the local network: where announcements go out.
std::vector<in_addr> BroadcastAddresses() {
    std::vector<in_addr> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_BROADCAST)) continue;
        if (!entry->ifa_broadaddr || entry->ifa_broadaddr->sa_family != AF_INET) continue;
        if (!IsLocalNetworkAddress(entry->ifa_addr, sizeof(sockaddr_in))) continue;
        found.push_back(reinterpret_cast<sockaddr_in*>(entry->ifa_broadaddr)->sin_addr);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

std::string LanAnnouncement(const std::string& listDigest, std::uint16_t port) {
    return kMagic + listDigest + " " + std::to_string(port) + "\n";
}

std::optional<std::uint16_t> ReadLanAnnouncement(const std::string& text,
                                                 const std::string& listDigest) {
    if (text.size() > kMaxDatagram || text.rfind(kMagic, 0) != 0 || text.back() != '\n')
        return std::nullopt;
    const std::string rest =
        text.substr(std::strlen(kMagic), text.size() - std::strlen(kMagic) - 1);
    const auto space = rest.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string digest = rest.substr(0, space);
    const std::string port = rest.substr(space + 1);
    if (!IsHex(digest) || digest != listDigest) return std::nullopt;
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(port);
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// ---------------------------------------------------------------- worker

bool CLanWorker::StartThread(int socket, std::string& error) {
    m_socket = socket;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CLanWorker::Stop() {
    if (!m_thread.joinable()) return;
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &wake, 1);
    m_thread.join();
    for (int* fd : {&m_socket, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool CLanWorker::Wait(int ms, bool& readable) {
    pollfd polled[2] = {{m_wake[0], POLLIN, 0}, {m_socket, POLLIN, 0}};
    readable = false;
    if (::poll(polled, 2, ms) < 0 && errno != EINTR) return false;
    if (polled[0].revents) return false;
    readable = polled[1].revents & POLLIN;
    return true;
}

// ---------------------------------------------------------------- announcer

bool CLanAnnouncer::Start(const std::string& listDigest, std::uint16_t sharePort,
                          std::string& error, std::uint16_t discoveryPort) {
    if (Running()) return true;
    if (!IsHex(listDigest) || sharePort == 0) {
        error = "not a list digest and port to announce";
        return false;
    }
    m_text = LanAnnouncement(listDigest, sharePort);
    m_discoveryPort = discoveryPort;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1, ttl = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    return StartThread(fd, error);
}

void CLanAnnouncer::AnnounceOnEveryInterface() {
    for (const in_addr& broadcast : BroadcastAddresses()) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_discoveryPort);
        to.sin_addr = broadcast;
        if (::sendto(m_socket, m_text.data(), m_text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(m_text.size()))
            ++m_sent;
    }
}

void CLanAnnouncer::Run() {
    bool readable = false;
    do {
        AnnounceOnEveryInterface();
    } while (Wait(kIntervalMs, readable));
}

// ---------------------------------------------------------------- listener

bool CLanListener::Start(const std::string& listDigest, std::string& error,
                         std::uint16_t discoveryPort) {
    if (Running()) return true;
    m_digest = listDigest;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(discoveryPort);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    return StartThread(fd, error);
}

void CLanListener::Hear() {
    char buffer[kMaxDatagram + 1];
    for (int datagrams = 0; datagrams < 64; ++datagrams) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_socket, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) return;
        if (!IsLocalNetworkAddress(reinterpret_cast<sockaddr*>(&from), length)) continue;
        const auto port =
            ReadLanAnnouncement(std::string(buffer, static_cast<std::size_t>(got)), m_digest);
        if (!port || from.ss_family != AF_INET) continue;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, address,
                    sizeof address);
        const tagLanPeer peer{address, *port};
        const std::int64_t now = NowMs();
        std::lock_guard guard(m_lock);
        std::erase_if(m_heard,
                      [now](const Heard& heard) { return now - heard.lastMs > kForgetAfterMs; });
        auto known = std::find_if(m_heard.begin(), m_heard.end(),
                                  [&](const Heard& heard) { return heard.peer == peer; });
        if (known != m_heard.end()) {
            known->lastMs = now;
        } else if (m_heard.size() < kMaxPeers) {
            m_heard.push_back({peer, now});
        }
    }
}

void CLanListener::Run() {
    bool readable = false;
    while (Wait(1000, readable))
        if (readable) Hear();
}

std::vector<tagLanPeer> CLanListener::Peers() const {
    std::vector<tagLanPeer> peers;
    const std::int64_t now = NowMs();
    std::lock_guard guard(m_lock);
    for (const auto& heard : m_heard)
        if (now - heard.lastMs <= kForgetAfterMs) peers.push_back(heard.peer);
    return peers;
}

}  // namespace ferrovane
