// The HTTP client of the report module: one worker thread that POSTs each
// request record's JSON body with libcurl and posts the payload back, under
// the reply id (request id + 1), to the reply window on the UI thread.
//
// Every request gets up to three attempts, 3 s apart, each limited to 10 s in
// all. The HTTP status is not looked at: a 500 with a body is a reply like
// any other, and the report module decides what a body means. No redirect is
// followed. A reply is marked authenticated when it came over HTTPS with the
// server's certificate and host name verified (against CURL_CA_BUNDLE or
// SSL_CERT_FILE when set, read once when the client is made).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config/ProxySetting.h"
#include "core/LogModule.h"
#include "core/ThreadObject.h"
#include "core/ZELCRoot.h"
#include "platform/Win32Types.h"

namespace ferrovane {

struct tagRemotePolicy;

// The log line's label of each request id ("Ip policy response" for
// 0x3401); nullptr for an id the client does not run.
const char* NetRequestLogLabel(std::int32_t requestId);

class CNetClient : public CThreadObject, public INetClient {
public:
    static constexpr int kAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryPause{3000};
    static constexpr long kTotalTimeoutSeconds = 10;
    // A reply larger than this is cut there and the attempt fails: a server
    // cannot make the client hold an endless body.
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

    CNetClient(platform::HWND replyWindow, platform::UINT replyMessage);
    ~CNetClient() override;

    // UI thread: queues the request routine of the payload's id; an id the
    // client does not run is dropped.
    void PostRequest(std::shared_ptr<CBasicCallBackInfo> request) override;
    // Stops the worker after what is queued; requests run on until the
    // budget is spent (then the one in flight is cut: its connection is shut
    // down at that moment), one attempt each. Returns within the budget and
    // a few milliseconds, however silent the server.
    void FinishWithin(std::chrono::milliseconds budget) override;
    // True when a transfer in progress must end now.
    bool MustAbort() const;

    // Worker: up to `attempts` POSTs; the last libcurl code (0 = a reply
    // came), -1 without a handle or attempts. `reply` holds the last body;
    // `authenticated`, when given, whether that body came over verified HTTPS.
    int Perform(const std::string& url, int port, const std::string& body, int attempts,
                std::string& reply, bool* authenticated = nullptr);

    // Where each attempt takes its proxy from; the configuration module's
    // setting unless a test says otherwise. Set before the first request.
    void SetProxySource(std::function<nimbradl::ProxyRoute()> source) {
        m_proxySource = std::move(source);
    }

private:
    void RunRequest(const std::shared_ptr<CBasicCallBackInfo>& payload);
    bool ReplyWasVerifiedHttps() const;
    // The transfers' sockets, known from their opening to their closing, so
    // the end of the budget can cut them (any thread).
    static curl_socket_t OpenSocket(void* client, curlsocktype, curl_sockaddr* address);
    static int CloseSocket(void* client, curl_socket_t socket);
    void CutConnections();

    platform::HWND m_replyWindow;
    platform::UINT m_replyMessage;
    CURLSH* m_share = nullptr;
    CURL* m_easy = nullptr;
    std::string m_caBundle;
    std::function<nimbradl::ProxyRoute()> m_proxySource = CurrentProxyRoute;
    CLogChannel m_log;
    // Steady-clock nanoseconds until which a stopping client still sends.
    std::atomic<std::int64_t> m_finishBy{0};
    std::mutex m_socketLock;
    std::set<curl_socket_t> m_sockets;  // under m_socketLock
};

}  // namespace ferrovane
