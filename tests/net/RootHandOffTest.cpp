// The root with the real network parts: a request posted to the root goes
// through the HTTP client to a server on 127.0.0.1 and its reply is published
// on the UI thread; a QoS report goes out as a datagram and comes back
// published as 0x340E with the send result; the report timers tick at the
// period the parts give.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/EventHub.h"
#include "core/Events.h"
#include "core/ZELCRoot.h"
#include "net/NetClient.h"
#include "net/PolicyEvents.h"
#include "net/XqosClient.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "tests/net/LoopbackHttpServer.h"
#include "tests/net/UdpCollector.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;

class Published : public IEventReceiver {
public:
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        std::lock_guard lock(m_lock);
        m_payloads.push_back(payload);
    }
    std::vector<PayloadPtr> WithId(std::int32_t id) {
        std::lock_guard lock(m_lock);
        std::vector<PayloadPtr> found;
        for (const auto& p : m_payloads)
            if (p->id == id) found.push_back(p);
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<PayloadPtr> m_payloads;
};

TEST(RootHandOff, RequestsRepliesQosAndTicks) {
    testing::TempFolder folder;
    platform::SetProgramDirectory(folder.Path());
    platform::AttachUiThread();
    testing::LoopbackHttpServer server;
    server.Answer("200 OK", R"({"retcode":0})");
    testing::Collector collector(true);

    CRootParts parts;
    parts.netClient = [](platform::HWND window, platform::UINT message) {
        return std::make_unique<CNetClient>(window, message);
    };
    parts.qosClient = [&collector](std::unique_ptr<IQosClient>& client) {
        auto qos = std::make_unique<CXqosClient>();
        std::string error;
        const int result = qos->Create(kXqosBusinessId, "127.0.0.1", collector.Port(), error);
        client = std::move(qos);
        return result;
    };
    parts.reportTimerPeriodMs = 100;
    Published published;
    for (std::int32_t id : {ev::kIpPolicyResponse, ev::kXqosReportDone,
                            ev::kRealtimeReportPolicyRequest, ev::kReportActionsRequest})
        CEventHub::Instance().Subscribe(id, &published);
    {
        auto root = std::make_unique<CZELCRoot>(std::move(parts));
        CEventHub::Instance().SetBridges(root.get(), nullptr);
        root->StartUp();

        tagRemotePolicy record;
        record.url = server.Url("/policy/ip");
        record.port = server.Port();
        record.request = "{}\n";
        CEventHub::Instance().PostToRoot(MakePolicyPayload(ev::kIpPolicyRequest, record));
        tagXqosData data;
        data.ints[tagXqosData::kDownloadedKB] = 77;
        CEventHub::Instance().PostToRoot(MakeEvent<ev::kXqosReport>(data));

        ASSERT_TRUE(platform::PumpMessagesUntil(
            [&] {
                return !published.WithId(ev::kIpPolicyResponse).empty() &&
                       !published.WithId(ev::kXqosReportDone).empty() &&
                       published.WithId(ev::kRealtimeReportPolicyRequest).size() >= 2 &&
                       published.WithId(ev::kReportActionsRequest).size() >= 2;
            },
            5s));
        EXPECT_EQ(PolicyRecord(published.WithId(ev::kIpPolicyResponse)[0])->response,
                  R"({"retcode":0})");
        const auto done = published.WithId(ev::kXqosReportDone)[0];
        EXPECT_GT(done->code, 0);
        EXPECT_EQ(EventValue<ev::kXqosReportDone>(done)->ints[tagXqosData::kDownloadedKB], 77);
        EXPECT_EQ(collector.Reports().size(), 1u);
        EXPECT_EQ(server.Requests().size(), 1u);
        CEventHub::Instance().SetBridges(nullptr, nullptr);
    }
    CEventHub::Instance().Forget(&published);
    platform::ShutdownMessageWindows();
    platform::SetProgramDirectory({});
}

}  // namespace
}  // namespace ferrovane
