// A policy round trip on loopback: the IP policy's signed body posted through
// the network client to a server, the reply back on the UI thread's window
// and parsed, one request after another.
//
//   bench_net_roundtrip <url> <port> [requests=200]
//
// Prints the median, 90th percentile and worst time in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/EventIds.h"
#include "core/PayloadMessage.h"
#include "net/NetClient.h"
#include "net/Policies.h"
#include "net/PolicyEvents.h"
#include "net/Signing.h"
#include "platform/DebugOutput.h"
#include "platform/MessageWindow.h"

using namespace ferrovane;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <url> <port> [requests]\n", argv[0]);
        return 64;
    }
    const std::string url = argv[1];
    const int port = std::atoi(argv[2]);
    const int requests = argc > 3 ? std::atoi(argv[3]) : 200;
    std::string host, path;
    if (!SplitPolicyUrl(url, host, path)) return 64;

    platform::AttachUiThread();
    platform::SetDebugOutputEnabled(false);
    PayloadPtr reply;
    auto window = platform::CreateMessageWindow(
        [&](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM, bool& handled) {
            if (msg == msg::kPublishFromUi) {
                reply = TakePayload(wParam);
            } else {
                handled = false;
            }
            return platform::LRESULT{0};
        });
    std::vector<double> times;
    int parsed = 0;
    {
        CNetClient client(window, msg::kPublishFromUi);
        CIPPolicy policy;
        policy.bizid = 7;
        policy.guid = "0123456789abcdef0123456789abcdef";
        for (int i = 0; i < requests; ++i) {
            reply.reset();
            const auto start = std::chrono::steady_clock::now();
            tagRemotePolicy record;
            record.url = url;
            record.port = port;
            record.request = policy.BuildRequest(host, path);
            client.PostRequest(MakePolicyPayload(ev::kIpPolicyRequest, record));
            if (!platform::PumpMessagesUntil([&] { return reply != nullptr; },
                                             std::chrono::seconds(40)))
                return 1;
            policy.ParseReply(PolicyRecord(reply)->response);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (policy.retcode == 0) ++parsed;
        }
    }
    platform::DestroyWindow(window);
    platform::ShutdownMessageWindows();
    std::sort(times.begin(), times.end());
    std::printf(
        "policy round trip, %d requests (%d answered retcode 0): median %.3f ms, p90 %.3f ms, "
        "worst %.3f ms\n",
        requests, parsed, times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    return 0;
}
