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
inline constexpr std::size_t kXqosErrorBufferSize = 1024;

// Where the QoS report goes. No host: no report is sent.
struct QosService {
    std::string host;
    int port = kXqosDefaultPort;
};

// The service the programs report to, set when they are packaged (the CMake
// cache values FERROVANE_QOS_HOST and FERROVANE_QOS_PORT); nothing the
// program reads at run time changes it.
QosService PackagedQosService();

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

// The root's QoS part for `service`. Without a host it logs that no QoS
// report is sent and returns 0 with no client: the run goes on without QoS.
int CreateXqosClient(const QosService& service, std::unique_ptr<IQosClient>& client);

}  // namespace ferrovane
