// The QoS reporting client the root holds: UDP sockets to the connection
// servers of the QoS statistics service and a sequence counter. Used on the
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LogModule.h"
#include "core/ZELCRoot.h"
#include "model/XqosData.h"

namespace ferrovane {

inline constexpr int kXqosBusinessId = 100;
inline constexpr int kXqosDefaultPort = 8000;
// The stand-in for the service's host name; the publisher's own comes from
// FERROVANE_QOS_HOST (docs/NETWORK.md).
inline constexpr const char* kXqosDefaultHost = "localhost";
inline constexpr std::size_t kXqosErrorBufferSize = 1024;

class CXqosClient : public IQosClient {
public:
    // Discovery waits this long for each of its three tries.
    static constexpr int kDiscoveryTries = 3;
    static constexpr int kDiscoveryWaitMs = 2000;

    CXqosClient();
    ~CXqosClient() override;
    CXqosClient(const CXqosClient&) = delete;
    CXqosClient& operator=(const CXqosClient&) = delete;

    // 0 on success; negative with a text in `error` otherwise: "calloc err",
    // "xqos_create_protohandle err", "xqos_get_qosconnd_iplist fail",
    // "xqos_find_connd_by_ip fail". A numeric host is asked for its
    // connection servers; a name is the one server itself.
    int Create(int businessId, const std::string& host, int port, std::string& error);

    // Packs and sends one report datagram; the bytes sent (> 0) or 0.
    int SendReport(const tagXqosData& data);
    int Send(const std::shared_ptr<CBasicCallBackInfo>& report) override;

private:
    int OpenSocket(const std::string& host, int port);
    void CloseSockets();

    std::vector<int> m_sockets;
    int m_chosen = -1;
    std::uint32_t m_seq = 0;
    CLogChannel m_log;
};

// The root's QoS part: host and port from the environment when set
// (FERROVANE_QOS_HOST, FERROVANE_QOS_PORT), else the built-in defaults.
int CreateXqosClient(std::unique_ptr<IQosClient>& client);

}  // namespace ferrovane
