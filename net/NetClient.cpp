#include "net/NetClient.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/EventIds.h"
#include "core/PayloadMessage.h"
#include "net/PolicyEvents.h"
#include "net/Signing.h"
#include "nimbradl/CurlCaBundle.h"
#include "platform/DebugOutput.h"

namespace ferrovane {
namespace {

struct ReplySink {
    std::string* body;
    bool overflow = false;
};

// Appends each chunk in order; refusing a chunk past the bound ends the transfer.
std::size_t AppendReply(char* data, std::size_t size, std::size_t count, void* sinkPointer) {
    auto* sink = static_cast<ReplySink*>(sinkPointer);
    const std::size_t bytes = size * count;
    if (sink->body->size() + bytes > CNetClient::kMaxReplyBytes) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, bytes);
    return bytes;
}

// Ends a transfer in progress once the client is being shut down, so a
// server that never answers cannot hold the program's exit for 10 s.
int AbortWhenStopping(void* clientPointer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CNetClient*>(clientPointer)->MustAbort() ? 1 : 0;
}

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* DebugLineBefore(std::int32_t requestId) {
    switch (requestId) {
        case ev::kRealtimeReportPolicyRequest:
            return "\r\n~~Request realtime policy ...";
        case ev::kReportActionsRequest:
            return "\r\n~~Report actions ...";
        case ev::kBulletinRequest:
            return "\r\n~~request bulletin...";
        default:
            return nullptr;
    }
}

}  // namespace

const char* NetRequestLogLabel(std::int32_t requestId) {
    switch (requestId) {
        case ev::kIpPolicyRequest:
            return "Ip policy response";
        case ev::kUinPolicyRequest:
            return "Uin policy response";
        case ev::kVivaOpenPolicyRequest:
            return "Viva open policy response";
        case ev::kVivaClosePolicyRequest:
            return "Viva close policy response";
        case ev::kLatestVersionPolicyRequest:
            return "get last version policy response";
        case ev::kRealtimeReportPolicyRequest:
            return "realtime report policy response";
        case ev::kReportActionsRequest:
            return "report actions response";
        case ev::kBulletinRequest:
            return "request bulletin response";
        default:
            return nullptr;
    }
}

CNetClient::CNetClient(platform::HWND replyWindow, platform::UINT replyMessage)
    : m_replyWindow(replyWindow), m_replyMessage(replyMessage) {
    // The HTTP library is set up here, where it is used: the root makes this
    // client on the UI thread before any module starts, and each user of
    // libcurl (this client, the engine, the sign-in component) holds its own
    // reference to the library's global state.
    curl_global_init(CURL_GLOBAL_ALL);
    StartThread();
    m_share = curl_share_init();
    if (m_share) curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_easy = curl_easy_init();
    if (m_easy) {
        if (m_share) curl_easy_setopt(m_easy, CURLOPT_SHARE, m_share);
        curl_easy_setopt(m_easy, CURLOPT_DNS_CACHE_TIMEOUT, 10L);
    }
    m_caBundle = nimbradl::CaBundleFromEnvironment();
    m_log = CLogChannel(kNetClientChannel);
}

CNetClient::~CNetClient() {
    // The worker may be inside a request: it ends before the handles go.
    StopThread();
    if (m_easy) curl_easy_cleanup(m_easy);
    if (m_share) curl_share_cleanup(m_share);
    curl_global_cleanup();
}

// libcurl asks the progress function about once a second while a server is
// silent: the abort it answers could come up to a second after the budget.
// At the end of the budget the connections are shut down instead, which ends
// the transfer at once (its read fails); the worker then finds the budget
// spent and starts nothing more.
void CNetClient::FinishWithin(std::chrono::milliseconds budget) {
    m_finishBy = SteadyNowNs() + std::chrono::nanoseconds(budget).count();
    std::promise<void> stopped;
    std::thread cutter([this, budget, done = stopped.get_future()] {
        if (done.wait_for(budget) == std::future_status::timeout) CutConnections();
    });
    StopThread();
    stopped.set_value();
    cutter.join();
}

curl_socket_t CNetClient::OpenSocket(void* client, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<CNetClient*>(client);
    const curl_socket_t fd =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    std::lock_guard lock(self->m_socketLock);
    self->m_sockets.insert(fd);
    return fd;
}

int CNetClient::CloseSocket(void* client, curl_socket_t socket) {
    auto* self = static_cast<CNetClient*>(client);
    std::lock_guard lock(self->m_socketLock);
    self->m_sockets.erase(socket);
    return close(socket);
}

// Shut down, not closed: the descriptors stay libcurl's until it closes them.
void CNetClient::CutConnections() {
    std::lock_guard lock(m_socketLock);
    for (const curl_socket_t socket : m_sockets) shutdown(socket, SHUT_RDWR);
}

bool CNetClient::MustAbort() const { return !IsRunning() && SteadyNowNs() >= m_finishBy.load(); }

void CNetClient::PostRequest(std::shared_ptr<CBasicCallBackInfo> request) {
    if (!request || !NetRequestLogLabel(request->id)) return;
    PostWork({std::move(request),
              [this](std::shared_ptr<CBasicCallBackInfo> payload) { RunRequest(payload); }});
}

void CNetClient::RunRequest(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    tagRemotePolicy* record = PolicyRecord(payload);
    if (!record) return;      // a bare tick under a request id: no traffic, no reply
    if (MustAbort()) return;  // the exit's budget is spent
    const std::int32_t requestId = payload->id;
    if (const char* line = DebugLineBefore(requestId)) platform::OutputDebugString(line);
    std::string reply;
    bool authenticated = false;
    const int result =
        Perform(record->url, record->port, record->request, kAttempts, reply, &authenticated);
    // "<label> : (<code>)-<reply>"
    LogFormat(m_log, "%s : (%d)-%s", NetRequestLogLabel(requestId), result,
              LoggedBody(reply).c_str());
    record->response = std::move(reply);
    record->authenticated = authenticated;
    payload->id = requestId + 1;
    PostPayload(m_replyWindow, m_replyMessage, payload);
}

bool CNetClient::ReplyWasVerifiedHttps() const {
    // The scheme of the response itself, not of the URL asked for.
    const char* effective = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
        strncasecmp(effective, "https://", 8) != 0)
        return false;
    long verifyResult = -1;
    return curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
           verifyResult == 0;
}

int CNetClient::Perform(const std::string& url, int port, const std::string& body, int attempts,
                        std::string& reply, bool* authenticated) {
    if (authenticated) *authenticated = false;
    if (!m_easy) return -1;
    int result = -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            // The pause ends early when the client is being shut down.
            const auto until = std::chrono::steady_clock::now() + kRetryPause;
            while (IsRunning() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!IsRunning()) break;
        }
        reply.clear();
        ReplySink sink{&reply};
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json");
        curl_easy_reset(m_easy);
        if (m_share) curl_easy_setopt(m_easy, CURLOPT_SHARE, m_share);
        curl_easy_setopt(m_easy, CURLOPT_DNS_CACHE_TIMEOUT, 10L);
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_PORT, static_cast<long>(port));
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, AppendReply);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
        curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, this);
        // The user's proxy as the settings have it now (read per attempt: a
        // saved setting holds from the next request on).
        nimbradl::ApplyProxyRoute(m_easy, m_proxySource ? m_proxySource() : nimbradl::ProxyRoute{});
        // Requests go to the publisher's HTTP servers only, and stay where
        // they were sent: a redirect's body is the reply.
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        nimbradl::ApplyPeerVerification(m_easy, m_caBundle);
        platform::OutputDebugString("\r\n\r\n curl_easy_perform start....\r\n\r\n");
        result = static_cast<int>(curl_easy_perform(m_easy));
        platform::OutputDebugString("\r\n\r\n curl_easy_perform end....\r\n\r\n");
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        if (sink.overflow) reply.clear();
        if (result == CURLE_OK) {
            if (authenticated) *authenticated = ReplyWasVerifiedHttps();
            break;
        }
    }
    return result;
}

}  // namespace ferrovane
