// The QoS client over real UDP sockets on 127.0.0.1: discovery of the
// connection servers for a numeric host, the one report datagram, and the
// handle failures that leave nothing to send.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Events.h"
#include "net/XqosClient.h"
#include "net/XqosPacket.h"
#include "tests/net/UdpCollector.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;
using testing::Collector;

TEST(XqosClient, NumericHostIsAskedForItsServersAndGetsOneReport) {
    Collector collector(true);
    CXqosClient client;
    std::string error;
    ASSERT_EQ(client.Create(kXqosBusinessId, "127.0.0.1", collector.Port(), error), 0) << error;
    EXPECT_EQ(collector.Gets(), 1);
    tagXqosData data;
    data.ints[tagXqosData::kDownloadedKB] = 4096;
    data.fileList = std::string(121, 'f');
    auto payload = MakeEvent<ev::kXqosReport>(data);
    EXPECT_GT(client.Send(payload), 0);
    ASSERT_TRUE(collector.WaitForReports(1));
    ASSERT_EQ(collector.Reports().size(), 1u);
    const auto packet = collector.Reports()[0];
    const auto report = xqos::UnpackReport(packet.data(), packet.size());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ints[tagXqosData::kDownloadedKB], 4096);
    EXPECT_EQ(report->strings[6], "FileNameTooLong");
    EXPECT_EQ(client.Send(MakeRawEvent(ev::kXqosReport)), 0) << "a payload without a record";
}

TEST(XqosClient, HandleFailuresLeaveNothingToSend) {
    Collector silent(false);
    struct Case {
        std::string host;
        int port;
        int result;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"host.invalid", 8000, -4, "xqos_find_connd_by_ip fail"},
        {"localhost", 0, -4, "xqos_find_connd_by_ip fail"},
        {"127.0.0.1", silent.Port(), -3, "xqos_get_qosconnd_iplist fail"},  // three tries, 2 s each
    };
    for (const auto& c : cases) {
        CXqosClient client;
        std::string error;
        EXPECT_EQ(client.Create(kXqosBusinessId, c.host, c.port, error), c.result) << c.host;
        EXPECT_EQ(error, c.error) << c.host;
        tagXqosData data;
        EXPECT_EQ(client.Send(MakeEvent<ev::kXqosReport>(data)), 0) << c.host;
    }
    EXPECT_EQ(silent.Gets(), 3);
}

// The root's QoS part: a service without a host (what a program packaged
// without FERROVANE_QOS_HOST has) gives no client and no failure; a service
// with one gives a client that reports there.
TEST(XqosClient, RootPartSendsOnlyToAServiceWithAHost) {
    std::unique_ptr<IQosClient> client;
    EXPECT_EQ(CreateXqosClient(QosService{"", kXqosDefaultPort}, client), 0);
    EXPECT_EQ(client, nullptr);

    Collector collector(true);
    ASSERT_EQ(CreateXqosClient(QosService{"127.0.0.1", collector.Port()}, client), 0);
    ASSERT_NE(client, nullptr);
    EXPECT_GT(client->Send(MakeEvent<ev::kXqosReport>(tagXqosData{})), 0);
    EXPECT_TRUE(collector.WaitForReports(1));
}

}  // namespace
}  // namespace ferrovane
