#include "net/XqosClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>

#include "core/EventIds.h"
#include "core/Events.h"
#include "net/XqosPacket.h"

namespace ferrovane {
namespace {

bool IsNumericHost(const std::string& host) {
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::uint32_t FirstSequence() {
    std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
    return random();
}

}  // namespace

CXqosClient::CXqosClient() : m_log(kKernelChannel) {}

CXqosClient::~CXqosClient() { CloseSockets(); }

void CXqosClient::CloseSockets() {
    for (int fd : m_sockets)
        if (fd >= 0) close(fd);
    m_sockets.clear();
    m_chosen = -1;
}

// A UDP socket connected to host:port; -1 when the host does not resolve.
int CXqosClient::OpenSocket(const std::string& host, int port) {
    if (port < 1 || port > 65535) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
    int fd = -1;
    for (addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
        fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd >= 0 && connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

int CXqosClient::Create(int businessId, const std::string& host, int port, std::string& error) {
    (void)businessId;
    CloseSockets();
    m_seq = FirstSequence();
    std::vector<xqos::ConndServer> servers;
    if (IsNumericHost(host)) {
        const int probe = OpenSocket(host, port);
        if (probe < 0) {
            error = "xqos_create_protohandle err";
            return -2;
        }
        std::optional<std::vector<xqos::ConndServer>> reply;
        for (int attempt = 0; attempt < kDiscoveryTries && !reply; ++attempt) {
            const std::uint32_t seq = ++m_seq;
            const auto request = xqos::PackGetRequest(seq);
            if (send(probe, request.data(), request.size(), 0) < 0) continue;
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kDiscoveryWaitMs);
            while (!reply) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd waiting{probe, POLLIN, 0};
                if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
                std::uint8_t buffer[xqos::kMaxPacket + 1];
                const ssize_t got = recv(probe, buffer, sizeof(buffer), 0);
                if (got <= 0) continue;
                reply = xqos::UnpackGetReply(buffer, static_cast<std::size_t>(got), seq);
            }
        }
        close(probe);
        if (!reply || reply->empty()) {
            error = "xqos_get_qosconnd_iplist fail";
            return -3;
        }
        servers = std::move(*reply);
    } else {
        servers.push_back({host, kXqosDefaultPort});
        if (port != kXqosDefaultPort) servers.back().port = port;
    }
    for (const auto& server : servers) {
        const int fd = OpenSocket(server.ip, server.port);
        m_sockets.push_back(fd);
        if (m_chosen < 0 && fd >= 0 && server.ip == host)
            m_chosen = static_cast<int>(m_sockets.size()) - 1;
    }
    if (m_chosen < 0) {
        CloseSockets();
        error = "xqos_find_connd_by_ip fail";
        return -4;
    }
    return 0;
}

int CXqosClient::SendReport(const tagXqosData& data) {
    if (m_chosen < 0) return 0;
    const auto packet = xqos::PackReport(data, ++m_seq);
    ssize_t sent = -1;
    if (packet)
        sent =
            send(m_sockets[static_cast<std::size_t>(m_chosen)], packet->data(), packet->size(), 0);
    if (sent <= 0) {
        LogText(m_log, "Send Xqos Failed.");
        return 0;
    }
    std::string line = "Send Xqos Success: ";
    for (int i = 0; i < 26; ++i)
        line += std::to_string(data.ints[static_cast<std::size_t>(i)]) + "\t";
    LogText(m_log, line);
    return static_cast<int>(sent);
}

int CXqosClient::Send(const std::shared_ptr<CBasicCallBackInfo>& report) {
    const tagXqosData* data = PayloadValue<tagXqosData>(report);
    if (!data || m_chosen < 0) return 0;
    return SendReport(*data);
}

QosService PackagedQosService() {
    return {FERROVANE_PACKAGED_QOS_HOST, FERROVANE_PACKAGED_QOS_PORT};
}

int CreateXqosClient(const QosService& service, std::unique_ptr<IQosClient>& client) {
    if (service.host.empty()) {
        LogText(CLogChannel(kKernelChannel),
                "no QoS service host was set when this program was packaged: no QoS report is "
                "sent.");
        return 0;
    }
    auto qos = std::make_unique<CXqosClient>();
    std::string error;
    error.reserve(kXqosErrorBufferSize);
    const int result = qos->Create(kXqosBusinessId, service.host, service.port, error);
    if (result < 0) return result;
    client = std::move(qos);
    return result;
}

}  // namespace ferrovane
