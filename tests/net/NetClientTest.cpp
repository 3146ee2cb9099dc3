// The HTTP client against a real server on 127.0.0.1: replies come back to a
// real message window under the reply id, whatever their status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/EventIds.h"
#include "core/PayloadMessage.h"
#include "net/NetClient.h"
#include "net/PolicyEvents.h"
#include "platform/MessageWindow.h"
#include "tests/components/support/TestSupport.h"
#include "tests/net/LoopbackHttpServer.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;

constexpr platform::UINT kReply = 6124;

class NetClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AttachUiThread();
        window = platform::CreateMessageWindow(
            [this](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM, bool& handled) {
                if (msg != kReply) {
                    handled = false;
                    return platform::LRESULT{0};
                }
                if (auto payload = TakePayload(wParam)) replies.push_back(payload);
                return platform::LRESULT{0};
            });
        client = std::make_unique<CNetClient>(window, kReply);
    }
    void TearDown() override {
        client.reset();
        platform::DestroyWindow(window);
        platform::ShutdownMessageWindows();
    }
    void Request(std::int32_t id, const std::string& url, int port, const std::string& body) {
        tagRemotePolicy record;
        record.url = url;
        record.port = port;
        record.request = body;
        client->PostRequest(MakePolicyPayload(id, record, 55));
    }
    bool WaitForReplies(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        return platform::PumpMessagesUntil([&] { return replies.size() >= count; }, timeout);
    }

    LoopbackHttpServer server;
    platform::HWND window = nullptr;
    std::unique_ptr<CNetClient> client;
    std::vector<PayloadPtr> replies;
};

TEST_F(NetClientTest, RepliesOfAnyStatusAreDeliveredWhole) {
    struct Case {
        std::string status;
        std::string body;
        std::string headers;
    };
    const std::vector<Case> cases = {
        {"200 OK", R"({"retcode":0})", ""},
        {"500 Internal Server Error", "server says no", ""},
        // Not followed: the body of the 301 is the reply.
        {"301 Moved Permanently", "moved", "Location: http://127.0.0.1:1/elsewhere\r\n"},
        // Far larger than one write-callback chunk, in order.
        {"200 OK",
         [] {
             std::string big;
             for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += std::to_string(i) + ",";
             return big;
         }(),
         ""},
    };
    const std::string body = "{\"bizid\":7}\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.Answer(cases[i].status, cases[i].body, cases[i].headers);
        Request(ev::kRealtimeReportPolicyRequest, server.Url("/rt?x=1"), server.Port(), body);
        ASSERT_TRUE(WaitForReplies(i + 1)) << cases[i].status;
        const auto& reply = replies.back();
        EXPECT_EQ(reply->id, ev::kRealtimeReportPolicyResponse);
        EXPECT_EQ(reply->value1, 55) << "the payload's own fields travel with it";
        ASSERT_TRUE(PolicyRecord(reply));
        EXPECT_EQ(PolicyRecord(reply)->response, cases[i].body) << cases[i].status;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), cases.size()) << "one request each, no redirect followed";
    EXPECT_EQ(requests[0].head.rfind("POST /rt?x=1 HTTP/1.1", 0), 0u) << requests[0].head;
    EXPECT_NE(requests[0].head.find("Content-Type:application/json"), std::string::npos);
    EXPECT_EQ(requests[0].body, body);
}

// The loopback server stands in for an HTTP proxy: the request reaches it in
// absolute form, for a host nobody could resolve; then no proxy: direct.
TEST_F(NetClientTest, EachAttemptTakesTheProxyItsSourceSaysNow) {
    nimbradl::ProxyRoute route;
    route.kind = nimbradl::kProxyHttp;
    route.host = "127.0.0.1";
    route.port = static_cast<std::uint16_t>(server.Port());
    route.user = "alice";
    route.password = "pw";
    route.domain = "CORP";
    std::mutex lock;
    client->SetProxySource([&] {
        std::lock_guard guard(lock);
        return route;
    });
    server.Answer("200 OK", "through the proxy");
    Request(ev::kRealtimeReportPolicyRequest, "http://publisher.invalid/rt", 8080, "{}");
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(PolicyRecord(replies.back())->response, "through the proxy");
    {
        std::lock_guard guard(lock);
        route.kind = nimbradl::kProxySystem;  // the environment's proxy: none here
    }
    Request(ev::kRealtimeReportPolicyRequest, server.Url("/rt"), server.Port(), "{}");
    ASSERT_TRUE(WaitForReplies(2));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head.rfind("POST http://publisher.invalid:8080/rt HTTP/1.1", 0), 0u)
        << requests[0].head;
    EXPECT_EQ(requests[1].head.rfind("POST /rt HTTP/1.1", 0), 0u) << requests[1].head;
}

// The proxy's password goes as Basic over a plain connection only to a proxy
// the player chose as Basic: the choice as a table, then an HTTP proxy that
// asks for Basic alone, answered by each kind.
TEST_F(NetClientTest, ProxyCredentialsGoAsBasicOnlyToAProxyChosenAsBasic) {
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* address;
        unsigned long auth;
    };
    const Case cases[] = {
        {"HTTP, plain", nimbradl::kProxyHttp, "127.0.0.1", CURLAUTH_ANYSAFE},
        {"HTTP, plain, named with its scheme", nimbradl::kProxyHttp, "http://proxy.example",
         CURLAUTH_ANYSAFE},
        {"HTTP over TLS to the proxy", nimbradl::kProxyHttp, "https://proxy.example", CURLAUTH_ANY},
        {"HTTP over TLS, in capitals", nimbradl::kProxyHttp, "HTTPS://proxy.example", CURLAUTH_ANY},
        {"HTTP, Basic chosen", nimbradl::kProxyHttpBasic, "127.0.0.1", CURLAUTH_BASIC},
        {"HTTP, Basic chosen, over TLS", nimbradl::kProxyHttpBasic, "https://proxy.example",
         CURLAUTH_BASIC},
        {"SOCKS5: its own method", nimbradl::kProxySocks5, "127.0.0.1", CURLAUTH_BASIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nimbradl::ProxyRoute route;
        route.kind = c.kind;
        route.host = c.address;
        EXPECT_EQ(nimbradl::ProxyAuthOf(route), c.auth);
    }
    EXPECT_EQ(CURLAUTH_ANYSAFE & CURLAUTH_BASIC, 0ul) << "the plain HTTP kind never offers Basic";

    server.Answer("407 Proxy Authentication Required", "",
                  "Proxy-Authenticate: Basic realm=\"tests\"\r\n");
    const std::pair<std::int32_t, bool> kinds[] = {{nimbradl::kProxyHttp, false},
                                                   {nimbradl::kProxyHttpBasic, true}};
    for (const auto& [kind, basicSent] : kinds) {
        SCOPED_TRACE(kind);
        nimbradl::ProxyRoute route;
        route.kind = kind;
        route.host = "127.0.0.1";
        route.port = static_cast<std::uint16_t>(server.Port());
        route.user = "alice";
        route.password = "s3cret";
        client->SetProxySource([route] { return route; });
        const std::size_t before = server.Requests().size();
        std::string reply;
        client->Perform("http://publisher.invalid/rt", 8080, "{}", 1, reply);
        const auto requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        bool sent = false;
        for (std::size_t i = before; i < requests.size(); ++i)
            sent =
                sent || requests[i].head.find("Proxy-Authorization: Basic ") != std::string::npos;
        EXPECT_EQ(sent, basicSent);
    }
}

TEST_F(NetClientTest, ThreeAttemptsAndOnlyTheLastOnesBodyIsKept) {
    server.Answer("200 OK", "0123456789");
    server.Truncate();
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    const int result = client->Perform(server.Url(), server.Port(), "{}", 3, reply);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(result, CURLE_PARTIAL_FILE);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(reply, "0123456789") << "no earlier attempt's body leaks into the reply";
    reply = "stale";
    EXPECT_EQ(client->Perform(server.Url(), server.Port(), "{}", 0, reply), -1);
    EXPECT_EQ(server.Requests().size(), 3u) << "no attempt for a count of 0";
}

// Authenticated means: the reply came over HTTPS from a server whose
// certificate chains to the CA bundle the client was made with
// (CURL_CA_BUNDLE), for the host asked for. The file server over TLS answers
// a POST with 405, which is a reply like any other.
TEST_F(NetClientTest, OnlyRepliesOverVerifiedHttpsAreAuthenticated) {
    if (testsupport::RunProgram({"openssl", "version"}) != 0) {
        GTEST_SKIP() << "the openssl program is needed to make a certificate";
    }
    testsupport::TempDir certs;
    for (const char* name : {"test", "other"}) {
        ASSERT_EQ(testsupport::RunProgram(
                      {FERROVANE_PYTHON, FERROVANE_TESTCA, certs.Path().string(), name}),
                  0);
    }
    const std::string trusted = (certs.Path() / "test-ca.pem").string();
    const std::string other = (certs.Path() / "other-ca.pem").string();
    testsupport::FileServer tls(certs.Path(),
                                {"--tls-cert", (certs.Path() / "test-server.pem").string(),
                                 "--tls-key", (certs.Path() / "test-server.key").string()},
                                "https");
    // The client reads the bundle when it is made; nothing runs meanwhile.
    const auto remake = [&](const std::string& caBundle) {
        client.reset();
        if (caBundle.empty()) {
            ::unsetenv("CURL_CA_BUNDLE");
        } else {
            ::setenv("CURL_CA_BUNDLE", caBundle.c_str(), 1);
        }
        client = std::make_unique<CNetClient>(window, kReply);
        ::unsetenv("CURL_CA_BUNDLE");
    };
    struct Case {
        const char* what;
        std::string caBundle;
        std::string url;
        int port;
        bool replied;
        bool authenticated;
    };
    server.Answer("200 OK", R"({"retcode":0})");
    const std::vector<Case> cases = {
        {"plain HTTP", trusted, server.Url(), server.Port(), true, false},
        {"HTTPS, its authority trusted", trusted, tls.Url("/policy"), tls.Port(), true, true},
        {"HTTPS, another authority", other, tls.Url("/policy"), tls.Port(), false, false},
        {"HTTPS, the system's store", "", tls.Url("/policy"), tls.Port(), false, false},
        {"HTTPS, a name the certificate does not carry", trusted,
         "https://localhost:" + std::to_string(tls.Port()) + "/policy", tls.Port(), false, false},
    };
    for (const Case& c : cases) {
        remake(c.caBundle);
        std::string reply;
        bool authenticated = !c.authenticated;
        const int result = client->Perform(c.url, c.port, "{}", 1, reply, &authenticated);
        EXPECT_EQ(result == CURLE_OK, c.replied) << c.what << ": " << result;
        EXPECT_EQ(authenticated, c.authenticated) << c.what;
    }

    // The flag travels back in the reply record; one the request carried is
    // not taken over.
    remake(trusted);
    tagRemotePolicy record;
    record.url = server.Url();
    record.port = server.Port();
    record.authenticated = true;
    client->PostRequest(MakePolicyPayload(ev::kLatestVersionPolicyRequest, record));
    record.url = tls.Url("/policy");
    record.port = tls.Port();
    record.authenticated = false;
    client->PostRequest(MakePolicyPayload(ev::kLatestVersionPolicyRequest, record));
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_FALSE(PolicyRecord(replies[0])->authenticated);
    EXPECT_EQ(PolicyRecord(replies[0])->response, R"({"retcode":0})");
    EXPECT_TRUE(PolicyRecord(replies[1])->authenticated);
}

TEST_F(NetClientTest, BareRequestIdsAndUnknownIdsMakeNoTraffic) {
    client->PostRequest(MakeRawEvent(ev::kRealtimeReportPolicyRequest));
    client->PostRequest(MakeRawEvent(ev::kReportActionsRequest));
    tagRemotePolicy record;
    record.url = server.Url();
    record.port = server.Port();
    client->PostRequest(MakePolicyPayload(ev::kDownloadStart, record));
    EXPECT_FALSE(WaitForReplies(1, 500ms));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(NetClientTest, UnreachableHostGetsThreeAttemptsThreeSecondsApart) {
    const int port = LoopbackHttpServer::ClosedPort();
    const auto start = std::chrono::steady_clock::now();
    Request(ev::kIpPolicyRequest, "http://127.0.0.1:" + std::to_string(port) + "/ip", port, "{}");
    ASSERT_TRUE(WaitForReplies(1, 15s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 6s);
    EXPECT_LT(took, 9s);
    EXPECT_EQ(replies[0]->id, ev::kIpPolicyResponse);
    EXPECT_EQ(PolicyRecord(replies[0])->response, "");
}

TEST_F(NetClientTest, BadTargetsAndOversizedRepliesEndInAnErrorWithAnEmptyReply) {
    server.Answer("200 OK", std::string(CNetClient::kMaxReplyBytes + 1, 'x'));
    struct Case {
        std::string url;
        int port;
    };
    const std::vector<Case> cases = {
        {server.Url(), server.Port()},           // reply over the bound
        {"127.0.0.1/no-scheme", server.Port()},  // curl guesses http: over the bound
        {"ftp://127.0.0.1/x", 21},               // not an HTTP URL
        {"http://host.invalid/x", 80},           // does not resolve
        {"http://127.0.0.1:" + std::to_string(LoopbackHttpServer::ClosedPort()) + "/", 0},
    };
    for (const auto& c : cases) {
        std::string reply = "stale";
        const int result = client->Perform(c.url, c.port, "{}", 1, reply);
        EXPECT_NE(result, 0) << c.url;
        EXPECT_EQ(reply, "") << c.url;
    }
}

}  // namespace
}  // namespace ferrovane

namespace ferrovane {
namespace {

TEST_F(NetClientTest, ASilentServerDoesNotHoldTheShutdown) {
    server.Silent();
    Request(ev::kIpPolicyRequest, server.Url(), server.Port(), "{}");
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !server.Requests().empty(); }, 5s));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The exit's budget for the last requests (the Viva close) holds also when
// the server took the request and stays silent: the transfer is cut at the
// end of the budget, not at libcurl's next progress call (up to a second on).
TEST_F(NetClientTest, TheExitsBudgetHoldsAgainstASilentServer) {
    for (const auto budget : {300ms, 700ms}) {
        LoopbackHttpServer silent;  // holds each connection it takes
        silent.Silent();
        client = std::make_unique<CNetClient>(window, kReply);
        Request(ev::kVivaClosePolicyRequest, silent.Url(), silent.Port(), "{}");
        ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !silent.Requests().empty(); }, 5s));
        const auto start = std::chrono::steady_clock::now();
        client->FinishWithin(budget);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, budget - 20ms) << "the request had its budget";
        EXPECT_LT(waited, budget + 150ms);
    }
}

}  // namespace
}  // namespace ferrovane
