#include "Task.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "SegmentPlan.h"
#include "SocketCore.h"
#include "nimbradl/ChunkHash.h"
#include "nimbradl/NimbraEngine.h"

namespace nimbradl {
namespace {

using namespace std::chrono_literals;

// A file of up to this size that the first answer holds whole is written,
// flushed once and renamed: no control area, no resume record.
constexpr std::uint64_t kProbeSize = 1 << 20;
// Resume records are saved at most this often while data arrives; the bytes
// re-fetched after a crash are about one interval's worth plus one flush.
constexpr auto kCheckpointInterval = 100ms;
// A record is written (without a flush) after this many new bytes: a crash of
// the process costs about this much plus what the sockets held. A record is
// one 4 KiB write: at 1 GB/s one every 256 KiB costs about 1 % of a core.
constexpr std::uint64_t kRecordStep = 256u << 10;
// Under a limit a record follows every eighth of a second of the limit (at
// least 64 KiB; a record is one 4 KiB write, no flush): the windows a slow
// link needs hold more in flight, the record step holds less.
constexpr std::uint64_t kMinRecordStep = 64u << 10;

// The disk is asked to start writing every this many new bytes: the flush
// before the rename, and every checkpoint's, then find little left to write.
constexpr std::uint64_t kWriteBackStep = 8u << 20;

std::uint64_t RecordStepFor(std::uint64_t limit) {
    return limit == 0 ? kRecordStep
                      : std::clamp<std::uint64_t>(limit / 8, kMinRecordStep, kRecordStep);
}
// Files up to this size are hashed at the end; larger ones while they download.
constexpr std::uint64_t kMaxHashAtEnd = 4u << 20;
// Most bytes a task may have written that no flush vouches for yet. When the
// network outruns the disk, transfers wait: a power cut then never costs more
// than this, and the final flush has no backlog to wait for.
constexpr std::uint64_t kMaxUnflushedBytes = 64u << 20;
constexpr auto kProgressInterval = 1s;
constexpr auto kClampInterval = 250ms;
// The retry budget (RetryBudget): five failed rounds without progress in
// between, retried 0.25 s, 0.5 s, 1 s, 2 s and 4 s later (the first delay
// comes from the init block, 250 ms unless a test shortens it), so a task
// gives up no sooner than 7.75 s after its first failure. A round is a failure
// and every failure of connections already running then: a burst on parallel
// connections costs one.
// A whole-file answer of unknown length looks at the free space again after
// this many bytes: other downloads may fill the disk meanwhile.
constexpr std::uint64_t kSpaceCheckStep = 8u << 20;
// A file that keeps changing under us is given up on.
constexpr int kMaxRestarts = 5;
constexpr auto kVerifyProgressInterval = 250ms;
// How long after the front last waited for the hasher a task keeps to one
// connection: the front alone fills a free block well within it while the
// network outruns the MD5.
constexpr auto kHashBoundHold = 250ms;
// How long a verified task without a limit runs one connection from its
// first byte: on a link faster than the MD5 the front waits for the hasher
// within a few milliseconds; on a slower one the others join this late.
constexpr auto kFirstByteHold = 50ms;
// A helper's complete chunks go to the disk thread in batches of about this
// many bytes, at most two batches at a time: the flushes and records queued
// behind them wait little, and a lie is known within a few megabytes.
constexpr std::uint64_t kChunkBatchBytes = 2u << 20;
constexpr std::size_t kChunkBatchesAtOnce = 2;
// While the server cannot be reached, one connection tries again 0.25 s,
// 0.5 s, 1 s, 2 s … after the first failures, the wait doubling up to a
// minute; meanwhile a reachability probe (ReachProbe) knocks on the address
// once a second and ends the wait when it connects, so the link's return is
// noticed within about a second. Without an address to knock on (no connect
// got that far) the wait stays at 2 s. A connect attempt while waiting gives
// up after 2 s.
constexpr auto kFirstUnreachedWait = 250ms;
constexpr auto kMaxUnreachedWait = 2s;
constexpr auto kMaxProbedUnreachedWait = 60s;

Clock::duration UnreachedWait(int tries, bool probed) {
    const int doublings = std::clamp(tries - 1, 0, 8);
    return std::min<Clock::duration>(kFirstUnreachedWait * (1 << doublings),
                                     probed ? kMaxProbedUnreachedWait : kMaxUnreachedWait);
}

// The request never reached the server: refused, no route to it, the network
// down, or a connect that timed out. These say nothing about the server.
bool NeverReachedServer(CURL* easy, CURLcode result) {
    if (result == CURLE_COULDNT_CONNECT) {
        return true;
    }
    if (result != CURLE_OPERATION_TIMEDOUT) {
        return false;
    }
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    return connected == 0;
}

// Bytes the kernel holds for the connection that nobody read yet.
std::uint64_t QueuedBytes(const Connection& connection) { return UnreadBytes(connection.socket); }

bool HasQueuedBytes(const Connection& connection) { return QueuedBytes(connection) > 0; }

// Under a limit, once the round trip is measured (ClampReceiveWindow); the
// clamp follows the round trip every quarter second.
void ClampWindowToLimit(const Connection& connection, std::uint64_t limit) {
    ClampReceiveWindow(connection.socket, limit);
}

// Without a limit, once the round trip is measured (WidenReceiveWindow).
void WidenWindowForRoundTrip(const Connection& connection) {
    WidenReceiveWindow(connection.socket);
}

Clock::duration Backoff(std::chrono::milliseconds firstDelay, int failures) {
    const int doublings = std::min(failures - 1, 4);
    return firstDelay * (1 << doublings);
}

std::size_t WriteBody(char* data, std::size_t, std::size_t size, void* user) {
    auto* connection = static_cast<Connection*>(user);
    return connection->task.OnData(*connection, data, size);
}

std::size_t WriteHeader(char* data, std::size_t, std::size_t size, void* user) {
    static_cast<Connection*>(user)->response.AddHeaderLine(std::string_view(data, size));
    return size;
}

bool IsTlsFailure(CURLcode result) {
    switch (result) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return true;
        default:
            return false;
    }
}

// `status` is the last status line curl read. "Unsupported protocol" after a
// redirect is a refused Location (ftp://, file://, http:// from https://);
// without one the server sent no valid status line (e.g. stray bytes of the
// previous answer on a reused connection), which a retry may cure.
bool IsUnusableUrl(CURLcode result, long status) {
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        return status >= 300 && status < 400;
    }
    return result == CURLE_URL_MALFORMAT || result == CURLE_TOO_MANY_REDIRECTS;
}

// True when a request failed before any status line on a connection an
// earlier answer had used. Such a connection may hold what a server sent past
// the end of that answer; the request deserves one try on a new connection
// before it counts (that try counts whatever happens, so this cannot loop). A
// stall is not forgiven: it has already cost the time-out.
bool FailedOnAReusedConnection(const Connection& connection, CURLcode result, long status) {
    if (status != 0 || result == CURLE_OK || result == CURLE_OPERATION_TIMEDOUT ||
        result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY) {
        return false;
    }
    return !connection.openedSocket && !connection.freshConnection;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Opens curl's sockets, noting the address each connect goes to (the probe
// knocks there while the task waits for the network).
curl_socket_t OpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    Connection& connection = *static_cast<Connection*>(data);
    if (purpose == CURLSOCKTYPE_IPCXN && address->addrlen <= sizeof connection.address) {
        std::memcpy(&connection.address, &address->addr, address->addrlen);
        connection.addressLength = address->addrlen;
    }
    const int socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
        return CURL_SOCKET_BAD;
    }
    if (purpose == CURLSOCKTYPE_IPCXN) {
        connection.sockets->push_back(socket);
    }
    return socket;
}

// Closes a socket of curl's and forgets it.
int CloseSocket(void* data, curl_socket_t socket) {
    std::erase(*static_cast<std::vector<curl_socket_t>*>(data), socket);
    return ::close(socket);
}

// The connection is up (new or kept alive), the request not yet sent: the
// transfer learns its socket by the connection's two ends.
int LearnSocket(void* data, char* peerIp, char*, int peerPort, int localPort) {
    Connection& connection = *static_cast<Connection*>(data);
    if (const auto found = FindSocketByEnds(*connection.sockets, localPort, peerIp, peerPort)) {
        connection.socket = *found;
    }
    return CURL_PREREQFUNC_OK;
}

int PrepareSocket(void* data, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        Connection& connection = *static_cast<Connection*>(data);
        connection.openedSocket = true;
        // 0: left to the kernel's autotuning.
        SetReceiveBuffer(socket, connection.receiveWindow);
    }
    return CURL_SOCKOPT_OK;
}

// The last component of a save name ("maps/a.pak" -> "a.pak").
std::string LeafName(const std::string& saveName) {
    return saveName.substr(saveName.rfind('/') + 1);
}

bool IsHttps(std::string_view url) { return StartsWithNoCase(url, "https://"); }

bool IsFetchable(std::string_view url) { return StartsWithNoCase(url, "http://") || IsHttps(url); }

}  // namespace

bool RestOfAnswerArrived(const Connection& connection, std::size_t held, std::uint64_t limit) {
    if (!connection.evaluated || connection.stop != Connection::Stop::None ||
        connection.responseEnd == kOpenEnd || connection.Arrived() >= connection.responseEnd) {
        return false;
    }
    const std::uint64_t rest = connection.responseEnd - connection.Arrived();
    return (ReadRestAtOnce(rest, held, limit) ||
            ReadRestAtOnce(rest, held + QueuedBytes(connection), limit)) &&
           connection.task.SomethingLeftToAsk();
}

Connection::~Connection() {
    if (pausedSet != nullptr) {
        pausedSet->erase(this);
    }
    if (easy != nullptr) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
}

Task::Task(std::uint32_t handle, std::string url, std::filesystem::path savePath,
           std::string referer, EngineContext& context)
    : m_handle(handle),
      m_url(std::move(url)),
      m_folder(savePath.parent_path()),
      m_saveName(savePath.filename().string()),
      m_referer(std::move(referer)),
      m_context(context) {}

Task::~Task() {
    m_cancelled->store(true);
    CloseAllConnections();
}

void Task::Tune(int maxConnections, int timeoutSeconds) {
    m_maxConnections = std::clamp(maxConnections, 1, 16);
    m_tuned = true;
    m_ramp.Reset(m_context.limiter.Rate(), static_cast<std::uint32_t>(m_maxConnections));
    m_timeoutSeconds = std::clamp(timeoutSeconds, 1, 3600);
}

std::uint32_t Task::ConnectionLimit() const {
    if (!m_context.segmented || !m_rangesSupported || m_waitingForNetwork) {
        return 1;
    }
    auto most = static_cast<std::uint32_t>(m_maxConnections);
    if (m_delay) {
        most = std::min(most, m_delay->Connections());
    }
    return m_context.limiter.Rate() == 0 ? most : std::min(most, m_ramp.Target());
}

void Task::UpdateRamp(Clock::time_point now) {
    if (m_context.limiter.Rate() != m_ramp.Limit()) {
        m_ramp.Reset(m_context.limiter.Rate(), static_cast<std::uint32_t>(m_maxConnections));
    }
    if (m_phase != Phase::Downloading || !RangesKnown() || m_waitingForNetwork || DiskIsBehind()) {
        m_ramp.Interrupt();
        return;
    }
    m_ramp.Sample(now, m_writtenBytes, static_cast<std::uint32_t>(m_connections.size()));
}

void Task::Expect(std::uint64_t size, std::optional<Md5Digest> md5) {
    if (m_phase != Phase::Idle) {
        return;
    }
    m_expectedSize = size != 0 ? std::optional<std::uint64_t>(size) : std::nullopt;
    m_expectedMd5 = md5;
}

void Task::Preset(RangeSet present) {
    if (m_phase != Phase::Idle) {
        return;
    }
    m_preset = std::move(present);
}

void Task::SetFallback(std::string url) {
    if (m_phase != Phase::Idle) {
        return;
    }
    m_fallbackUrl = std::move(url);
}

void Task::SetChunks(std::vector<TaskChunk> chunks) {
    if (m_phase != Phase::Idle) {
        return;
    }
    m_chunks = std::move(chunks);
}

void Task::SetFolder(std::filesystem::path folder, std::string saveName) {
    if (m_phase != Phase::Idle) {
        return;
    }
    m_folder = std::move(folder);
    m_saveName = std::move(saveName);
}

void Task::Start() {
    if (m_phase != Phase::Idle) {
        return;
    }
    if (OnHelper() && !m_expectedMd5) {
        // Without the caller's digest nothing could check a helper's bytes.
        m_url = std::exchange(m_fallbackUrl, std::string());
    }
    // Chunks are checked on a helper only, and only when they are the file's size.
    const bool chunksFit = !m_chunks.empty() && m_expectedSize &&
                           m_chunks.back().offset + m_chunks.back().length == *m_expectedSize;
    if (OnHelper() && chunksFit) {
        m_checkChunks = true;
        m_chunkStates.assign(m_chunks.size(), ChunkState::Open);
    } else {
        DropChunks();
    }
    if (!IsFetchable(m_url)) {
        // Only http and https are fetched; no file is touched for another scheme.
        m_phase = Phase::Opening;
        Fail({true, kNotifyBadUrl});
        return;
    }
    m_phase = Phase::Opening;
    m_lastProgress = Clock::now();
    m_helperWindowStart = m_lastProgress;
    m_context.limiter.Begin(m_lastProgress);
    if (m_context.background) {
        m_delay.emplace(static_cast<std::uint32_t>(m_maxConnections));
    }
    std::optional<ControlRecord> preset = PresetRecord();
    m_context.disk->Post([folder = m_folder, name = m_saveName, post = m_context.postToTask,
                          handle = m_handle, preset = std::move(preset)] {
        std::uint32_t error = 0;
        std::shared_ptr<PartialFile> file = PartialFile::Open(folder, name, error);
        std::optional<ControlRecord> record;
        if (file) {
            record = file->LoadControl();
            if (!record && preset) {
                // The caller's bytes stay; the record makes them resumable.
                error = file->KeepData(preset->length);
                if (error == 0) error = file->SaveControl(*preset);
                if (error == 0) record = preset;
            } else if (!record) {
                error = file->Reset();
            }
        }
        post(handle, [file, record, error](Task& task) { task.OnOpened(file, record, error); });
    });
}

void Task::OnOpened(std::shared_ptr<PartialFile> file, std::optional<ControlRecord> record,
                    std::uint32_t error) {
    if (m_phase != Phase::Opening) {
        return;
    }
    if (error != 0) {
        Fail({false, error});
        return;
    }
    m_file = std::move(file);
    if (record) {
        m_length = record->length;
        // A record may come from the other source of a task with a fallback:
        // its validators mean nothing there; size and MD5 stay the guard.
        m_etag = OnHelper() ? std::string() : record->etag;
        m_lastModified = OnHelper() ? std::string() : record->lastModified;
        m_md5 = record->md5;
        m_completed = record->Trusted(CurrentBootId());
        m_flushed = record->completed;
        m_sequence = record->sequence;
        m_rangesSupported = true;
        m_unconfirmedResume = true;
    }
    m_phase = Phase::Probing;
    StartProbe();
}

// The caller's bytes as a resume record: only with a known size, clipped to it.
std::optional<ControlRecord> Task::PresetRecord() const {
    if (m_preset.Empty() || !m_expectedSize || *m_expectedSize == 0) {
        return std::nullopt;
    }
    RangeSet present = m_preset;
    present.Subtract({*m_expectedSize, ~std::uint64_t{0}});
    if (present.Empty()) {
        return std::nullopt;
    }
    ControlRecord record;
    record.sequence = 1;
    record.length = *m_expectedSize;
    record.md5 = m_expectedMd5;
    record.completed = present;
    record.written = present;
    record.bootId = CurrentBootId();
    return record;
}

void Task::StartProbe() {
    std::uint64_t from = 0;
    std::uint64_t gapEnd = kOpenEnd;
    if (m_unconfirmedResume && m_length) {
        const RangeSet gaps = m_completed.Complement(*m_length);
        if (!gaps.Empty()) {
            from = gaps.Ranges().front().begin;
            gapEnd = gaps.Ranges().front().end;
        } else if (*m_length > 0) {
            from = *m_length - 1;
        }
    }
    // The programs tune a task just after starting it: until then its
    // connection count is unknown, and the whole file is asked for only by a
    // task known to run one.
    const std::uint64_t size = ProbeSizeFor(
        m_context.limiter.Rate(), !m_context.segmented || (m_tuned && m_maxConnections == 1));
    // A resumed probe never asks past its gap: the bytes after it are on disk
    // already, and the server would send them again for nothing.
    const std::uint64_t to = size > kOpenEnd - from ? kOpenEnd : from + size;
    StartTransfer(from, std::min(to, gapEnd), true);
}

Connection* Task::StartTransfer(std::uint64_t from, std::uint64_t to, bool probe) {
    auto connection = std::make_unique<Connection>(*this, from, to, probe);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        RequestFailure({false, kErrorNetwork});
        return nullptr;
    }
    connection->easy = easy;
    connection->multi = m_context.multi;
    connection->pausedSet = &m_context.paused;
    connection->sockets = &m_context.sockets;
    const std::string range =
        std::to_string(from) + "-" + (to == kOpenEnd ? std::string() : std::to_string(to - 1));
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, connection.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, connection->errorText);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    // A helper sends the file or nothing: it never sends the task elsewhere.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, OnHelper() ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that began encrypted never continues in plain text.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(m_url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_context.requestHeaders);
    if (!m_context.caBundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_context.caBundle.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (m_freshConnectionsOwed > 0) {
        --m_freshConnectionsOwed;
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        connection->freshConnection = true;
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    const ReceiveSizes sizes = ReceiveSizesFor(m_context.limiter.Rate());
    connection->receiveWindow = sizes.window;
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &m_context.sockets);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, LearnSocket);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, PrepareSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, sizes.buffer);
    // A connection that delivers nothing for the time-out is dropped by
    // DropStalledConnections (curl's own low-speed check averages over
    // several seconds and would wait longer).
    const auto connectTimeout =
        m_waitingForNetwork
            ? std::min<Clock::duration>(kMaxUnreachedWait, std::chrono::seconds(m_timeoutSeconds))
            : std::chrono::seconds(m_timeoutSeconds);
    curl_easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(connectTimeout).count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_context.userAgent.c_str());
    ApplyProxyRoute(easy, m_context.proxy);
    if (!m_referer.empty()) {
        curl_easy_setopt(easy, CURLOPT_REFERER, m_referer.c_str());
    }
    if (curl_multi_add_handle(m_context.multi, easy) != CURLM_OK) {
        RequestFailure({false, kErrorNetwork});
        return nullptr;
    }
    m_connections.push_back(std::move(connection));
    return m_connections.back().get();
}

void Task::CloseConnection(Connection& connection) {
    std::erase_if(m_connections, [&](const auto& c) { return c.get() == &connection; });
}

void Task::CloseAllConnections() { m_connections.clear(); }

// ---- Responses ----------------------------------------------------------

TaskKnowledge Task::Knowledge() const {
    TaskKnowledge known;
    known.expectedSize = m_expectedSize;
    known.length = m_length;
    known.etag = m_etag;
    known.lastModified = m_lastModified;
    known.unconfirmedResume = m_unconfirmedResume;
    known.holdsBytes = !m_completed.Empty();
    known.rangesSupported = m_rangesSupported;
    if (!m_expectedSize) {
        known.unknownSizeCap = m_context.unknownSizeCap;
        known.roomOnDisk = RoomOnDiskNow();
    }
    return known;
}

std::uint64_t Task::RoomOnDiskNow() const {
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    if (!m_file || !m_file->SpaceLeft(available, total)) {
        return m_context.unknownSizeCap;
    }
    return RoomOnDisk(available, total);
}

std::uint64_t Task::KeptBytes() const {
    return !m_rangesSupported && m_phase == Phase::Downloading ? 0 : m_completed.TotalSize();
}

bool Task::CountFetched(std::uint64_t bytes) {
    m_fetchedBytes += bytes;
    // A length nobody states: the cap (the disk's bound is the connection's end).
    const std::uint64_t size = m_expectedSize.value_or(m_length.value_or(m_context.unknownSizeCap));
    if (m_fetchedBytes <= FetchCapFor(size)) {
        return true;
    }
    RequestFailure({false, kErrorFetchBound});
    return false;
}

bool Task::SpaceStillLeft(std::uint64_t bytes) {
    m_bytesSinceSpaceCheck += bytes;
    if (m_bytesSinceSpaceCheck < kSpaceCheckStep) {
        return true;
    }
    m_bytesSinceSpaceCheck = 0;
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    return !m_file->SpaceLeft(available, total) || available > ReservedSpace(total);
}

Task::Verdict Task::Evaluate(Connection& connection) {
    connection.evaluated = true;
    OnServerReached(connection);
    long status = 0;
    curl_easy_getinfo(connection.easy, CURLINFO_RESPONSE_CODE, &status);
    const Response& response = connection.response;
    const AnswerCheck check =
        CheckAnswer(Knowledge(), connection.probe && m_phase == Phase::Probing, connection.pos,
                    status, response);
    switch (check.action) {
        case AnswerAction::WholeFile:
            return AcceptWholeFile(connection, check.length);
        case AnswerAction::FirstRange:
            return AcceptFirstRange(connection, *check.length, check.responseEnd);
        case AnswerAction::Range:
            connection.responseEnd = check.responseEnd;
            // A shorter answer than asked for: the rest goes back to the pool.
            connection.end = std::min(connection.end, connection.responseEnd);
            if (!m_md5) {
                m_md5 = response.digestMd5;
            }
            return Verdict::Accept;
        case AnswerAction::Continue:
            return Verdict::Accept;
        case AnswerAction::EmptyFile:
            AdoptValidators(response, 0);
            m_unconfirmedResume = false;
            m_rangesSupported = true;
            if (const std::uint32_t error = m_file->Allocate(0); error != 0) {
                RequestFailure({false, error});
            }
            m_phase = Phase::Downloading;
            break;
        case AnswerAction::Retry:
            connection.stop = Connection::Stop::RetryStatus;
            return Verdict::Reject;
        case AnswerAction::Restart:
            RequestRestart();
            break;
        case AnswerAction::Fail:
            RequestFailure({false, check.code});
            break;
    }
    connection.stop = Connection::Stop::Rejected;
    return Verdict::Reject;
}

Task::Verdict Task::AcceptWholeFile(Connection& connection, std::optional<std::uint64_t> length) {
    const Response& response = connection.response;
    m_rangesSupported = false;
    m_wholeFileAnswered = true;
    m_length = length;
    m_etag = response.etag;
    m_lastModified = response.lastModified;
    m_md5 = response.contentMd5 ? response.contentMd5 : response.digestMd5;
    if (m_length) {
        // Not resumable: no control area.
        if (const std::uint32_t error = m_file->Allocate(*m_length, false); error != 0) {
            RequestFailure({false, error});
            connection.stop = Connection::Stop::Rejected;
            return Verdict::Reject;
        }
    }
    connection.pos = 0;
    // Without a length the body ends where the server closes it, at most at
    // the bound of a file of unknown size.
    connection.end = m_length.value_or(std::min(m_context.unknownSizeCap, RoomOnDiskNow()));
    connection.responseEnd = connection.end;
    m_bytesSinceSpaceCheck = 0;
    m_phase = Phase::Downloading;
    return Verdict::Accept;
}

Task::Verdict Task::AcceptFirstRange(Connection& connection, std::uint64_t length,
                                     std::uint64_t responseEnd) {
    const Response& response = connection.response;
    if (m_unconfirmedResume) {
        m_unconfirmedResume = false;
        if (!m_md5) {
            m_md5 = response.digestMd5;
        }
    } else {
        AdoptValidators(response, length);
        m_wholeInFirstAnswer = connection.pos == 0 && responseEnd == length && length <= kProbeSize;
        if (const std::uint32_t error = m_file->Allocate(length, !m_wholeInFirstAnswer);
            error != 0) {
            RequestFailure({false, error});
            connection.stop = Connection::Stop::Rejected;
            return Verdict::Reject;
        }
        m_phase = Phase::Downloading;
        m_rangesSupported = true;
        WriteRecord();
    }
    m_rangesSupported = true;
    connection.responseEnd = responseEnd;
    // The probe keeps the part of its answer that is still missing; a complete
    // file only has its last byte written again.
    std::uint64_t end = connection.pos + 1;
    const RangeSet gaps = m_completed.Complement(length);
    for (const ByteRange& gap : gaps.Ranges()) {
        if (gap.begin <= connection.pos && connection.pos < gap.end) {
            end = gap.end;
        }
    }
    connection.end = std::min(end, connection.responseEnd);
    m_phase = Phase::Downloading;
    return Verdict::Accept;
}

void Task::AdoptValidators(const Response& response, std::uint64_t length) {
    m_length = length;
    m_etag = response.etag;
    m_lastModified = response.lastModified;
    // Content-MD5 of a partial answer covers only that part; Digest covers the file.
    m_md5 = response.digestMd5;
}

// ---- Data ---------------------------------------------------------------

std::size_t Task::OnData(Connection& connection, const char* data, std::size_t size) {
    if (m_pendingFailure || m_pendingRestart || m_pendingSwitch || Finished()) {
        return 0;
    }
    if (!connection.evaluated && Evaluate(connection) != Verdict::Accept) {
        CountFetched(size);
        return 0;
    }
    if (DiskIsBehind()) {
        connection.waitingForDisk = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (WaitsForHasher(connection, size)) {
        connection.waitingForHasher = true;
        m_frontWaitedForHasher = Clock::now();
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!m_context.limiter.MayReceive(Clock::now()) &&
        !RestOfAnswerArrived(connection, size, m_context.limiter.Rate())) {
        connection.heldBytes = size;
        if (m_context.paused.insert(&connection).second) {
            connection.pausedAt = Clock::now();
        }
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!CountFetched(size)) {
        connection.stop = Connection::Stop::Rejected;
        return 0;
    }
    const std::uint64_t arrived = connection.Arrived();
    const std::uint64_t room = connection.end > arrived ? connection.end - arrived : 0;
    const std::uint64_t take = std::min<std::uint64_t>(size, room);
    if (take < size && !m_rangesSupported) {
        // A whole-file answer running past the known size, or past the bound
        // of a file of unknown size (a body that never ends): nothing beyond
        // it is written, and what came is not the file.
        RequestFailure({false, m_length ? kErrorSizeMismatch : kErrorFetchBound, true});
        connection.stop = Connection::Stop::Rejected;
        return 0;
    }
    if (!m_length && !m_rangesSupported && !SpaceStillLeft(take)) {
        // Other downloads took the free space meanwhile: the reserve stays free.
        RequestFailure({false, kErrorFetchBound, true});
        connection.stop = Connection::Stop::Rejected;
        return 0;
    }
    if (take > 0) {
        if (!Stage(connection, data, static_cast<std::size_t>(take))) {
            connection.stop = Connection::Stop::Rejected;
            return 0;
        }
        connection.lastActivity = Clock::now();
        if (m_firstByte == Clock::time_point{}) {
            m_firstByte = connection.lastActivity;
        }
        if (connection.received == 0) {
            connection.firstByte = connection.lastActivity;
            if (const auto measured = MeasureRoundTrip(connection.socket)) {
                connection.segmentsAtFirstByte = measured->segmentsIn;
                connection.outOfOrderAtFirstByte = measured->outOfOrder;
            }
            FitWindowAtFirstByte(connection);
        }
        connection.received += take;
        m_context.limiter.Consume(take, connection.lastActivity);
    }
    const bool moreToCome = connection.Arrived() < connection.responseEnd;
    if (take < size || (connection.Arrived() >= connection.end && moreToCome)) {
        // The rest of this answer belongs to another connection now.
        connection.stop = Connection::Stop::SegmentDone;
        return 0;
    }
    return size;
}

bool Task::Stage(Connection& connection, const char* data, std::size_t size) {
    while (size > 0) {
        if (!connection.stage) {
            connection.stage.reset(new char[FrontHasher::kBlockBytes]);
        }
        const std::size_t room = FrontHasher::kBlockBytes - connection.staged;
        const std::size_t part = std::min(size, room);
        std::memcpy(connection.stage.get() + connection.staged, data, part);
        connection.staged += part;
        data += part;
        size -= part;
        if (connection.staged == FrontHasher::kBlockBytes && !WriteStaged(connection)) {
            return false;
        }
    }
    return true;
}

bool Task::WriteStaged(Connection& connection) {
    const std::size_t size = std::exchange(connection.staged, 0);
    if (size == 0 || Finished()) {
        return true;  // (a finished task's file is the user's now)
    }
    const std::uint64_t at = connection.pos;
    if (const std::uint32_t error = m_file->Write(at, connection.stage.get(), size); error != 0) {
        RequestFailure({false, error});
        connection.stop = Connection::Stop::Rejected;
        return false;
    }
    const std::uint64_t oldFront = Front();
    m_completed.Add({at, at + size});
    if (m_checkChunks) {
        NoteHelperBytes({at, at + size});
    }
    connection.pos += size;
    m_bytesSinceRecord += size;
    m_bytesSinceWriteBack += size;
    m_bytesSinceProgress += size;
    m_dirtySinceCheckpoint = true;
    m_writtenBytes += size;
    AdvanceHasher(oldFront, oldFront == at ? &connection : nullptr, size);
    if (m_bytesSinceRecord >= RecordStepFor(m_context.limiter.Rate())) {
        WriteRecord();
    }
    if (m_bytesSinceWriteBack >= kWriteBackStep) {
        m_bytesSinceWriteBack = 0;
        // On the disk thread: starting the writes may wait for the device.
        m_context.disk->Post([file = m_file] { file->StartWriteBack(); });
    }
    return true;
}

void Task::WriteAllStaged() {
    for (const auto& connection : m_connections) {
        WriteStaged(*connection);
    }
}

void Task::WriteStagedUnlessHasherFull() {
    for (const auto& connection : m_connections) {
        // Written while the hasher is full, the front's stage would be read
        // back from the file: it waits in memory for room instead.
        if (connection->staged > 0 && FrontWaitsForHasher(*connection)) {
            continue;
        }
        WriteStaged(*connection);
    }
}

void Task::OnTransferDone(Connection& connection, CURLcode result) {
    WriteStaged(connection);
    if (!connection.evaluated && result == CURLE_OK) {
        Evaluate(connection);
    }
    long status = 0;
    curl_easy_getinfo(connection.easy, CURLINFO_RESPONSE_CODE, &status);
    switch (connection.stop) {
        case Connection::Stop::SegmentDone:
        case Connection::Stop::Rejected:
            break;
        case Connection::Stop::RetryStatus:
            RecordFailure(connection, result, status);
            break;
        case Connection::Stop::None:
            if (result != CURLE_OK &&
                !(connection.evaluated && m_rangesSupported && connection.pos >= connection.end)) {
                // (A range whose every byte arrived is done, whatever came after it.)
                RecordFailure(connection, result, 0);
            } else if (!m_rangesSupported && m_phase == Phase::Downloading) {
                // The end of a whole-file answer is the end of the file.
                if (!m_length) {
                    m_length = connection.pos;
                } else if (connection.pos != *m_length) {
                    // Cut short without a stated length (HTTP/1.0): retried.
                    RecordFailure(connection, CURLE_PARTIAL_FILE, 0);
                }
            } else if (connection.pos < connection.end) {
                RecordFailure(connection, CURLE_PARTIAL_FILE, 0);
            }
            break;
    }
    CloseConnection(connection);
}

void Task::RecordFailure(const Connection& connection, CURLcode result, long status) {
    if (OnHelper()) {
        // A helper gets no retry: its fault hands the task to its home.
        RequestSwitch(false);
        return;
    }
    long lastStatus = status;
    if (lastStatus == 0) {
        curl_easy_getinfo(connection.easy, CURLINFO_RESPONSE_CODE, &lastStatus);
    }
    if (FailedOnAReusedConnection(connection, result, lastStatus)) {
        ++m_freshConnectionsOwed;
        return;
    }
    if (lastStatus == 0 && NeverReachedServer(connection.easy, result)) {
        WaitForNetwork(connection);
        return;
    }
    if (IsUnusableUrl(result, lastStatus)) {
        RequestFailure({true, kNotifyBadUrl});
        return;
    }
    if (IsTlsFailure(result)) {
        RequestFailure({true, kNotifyTlsError});
        return;
    }
    if (status != 0) {
        m_lastFailure = {true, kNotifyServerError};
    } else if (result == CURLE_COULDNT_RESOLVE_HOST) {
        m_lastFailure = {true, kNotifyBadUrl};
    } else {
        m_lastFailure = {false, kErrorNetwork};
    }
    if (CountFailedRound(connection)) {
        // A cut or a silence, not an answer: the link may be what failed.
        m_lastRoundAmbiguous = !m_lastFailure.isKind;
    }
    if (!m_rangesSupported && m_phase == Phase::Downloading) {
        // A whole-file answer cannot be continued: ask again from the start.
        ForgetBytes();
        m_phase = Phase::Probing;
    }
}

void Task::WaitForNetwork(const Connection& connection) {
    if (m_lastRoundAmbiguous) {
        // The connection cut short before this was the outage, not the server.
        m_lastRoundAmbiguous = false;
        m_budget.GiveBack();
    }
    if (!m_waitingForNetwork) {
        m_waitingForNetwork = true;
        m_unreachedTries = 0;
    }
    if (connection.started >= m_lastUnreached) {
        ++m_unreachedTries;  // a burst of parallel failures is one try
    }
    m_lastUnreached = Clock::now();
    if (connection.addressLength != 0) {
        m_reach.SetAddress(reinterpret_cast<const sockaddr*>(&connection.address),
                           connection.addressLength);
    }
    m_retryAt = std::max(
        m_retryAt, connection.started + UnreachedWait(m_unreachedTries, m_reach.HasAddress()));
}

void Task::OnServerReached(const Connection&) {
    m_waitingForNetwork = false;
    m_reach.Stop();
    m_unreachedTries = 0;
    m_lastRoundAmbiguous = false;
}

bool Task::CountFailedRound(const Connection& connection) {
    if (connection.started < m_lastCountedFailure) {
        return false;  // started before the last counted failure: part of that round
    }
    if (!m_budget.Spend(KeptBytes())) {
        // A file that cannot be resumed starts from nothing at every attempt:
        // fetching it again (the program's retry) would only repeat these.
        const bool repeatsItself = !m_lastFailure.isKind && m_lastFailure.value == kErrorNetwork &&
                                   m_wholeFileAnswered && !RangesKnown();
        RequestFailure(repeatsItself ? Failure{false, kErrorFetchBound} : m_lastFailure);
        return false;
    }
    m_lastCountedFailure = Clock::now();
    m_retryAt = m_lastCountedFailure + Backoff(m_context.firstRetryDelay, m_budget.Rounds());
    return true;
}

void Task::RequestFailure(Failure failure) {
    // What the helper's server said or sent is its own fault; the disk's is not.
    const bool helpersFault =
        failure.isKind ||
        (failure.value != kErrorDiskFull && failure.value != kErrorFileIo &&
         failure.value != kErrorAllocation && failure.value != kErrorTargetExists &&
         failure.value != kErrorFileLocked);
    if (OnHelper() && helpersFault) {
        RequestSwitch(failure.discard);
        return;
    }
    if (!m_pendingFailure) {
        m_pendingFailure = failure;
    }
}

void Task::RequestRestart() {
    if (OnHelper()) {
        RequestSwitch(true);  // the helper's file changed under it
        return;
    }
    m_pendingRestart = true;
}

void Task::RequestSwitch(bool forget) {
    m_pendingSwitch = m_pendingSwitch.value_or(false) || forget;
}

// Leaves the helper for good: every byte that arrived stays (unless it is
// not the file's), the first answer of the home must confirm the size, and
// the home gets a fresh retry budget.
void Task::SwitchToFallback(bool forget) {
    CloseAllConnections();
    const bool keepVerified = m_checkChunks;
    m_url = std::exchange(m_fallbackUrl, std::string());
    m_pendingSwitch.reset();
    m_etag.clear();
    m_lastModified.clear();
    m_md5.reset();
    m_budget.Refill();
    m_waitingForNetwork = false;
    m_reach.Stop();
    m_unreachedTries = 0;
    m_lastRoundAmbiguous = false;
    m_retryAt = Clock::now();
    m_context.notifier->Switched(m_handle);
    if (m_phase != Phase::Probing && m_phase != Phase::Downloading && m_phase != Phase::Finishing) {
        DropChunks();
        return;  // not yet opened (or being emptied): the probe goes home
    }
    if (RangesKnown() && !m_wholeInFirstAnswer) {
        if (forget && keepVerified) {
            KeepVerifiedOnly();
        } else if (forget) {
            ForgetBytes();
        }
        DropChunks();
        if (forget) {
            m_phase = Phase::Downloading;
            WriteRecord();  // a crash now trusts none of the helper's bytes
        }
        m_unconfirmedResume = true;
    } else {
        // Nothing the home could resume: it starts from its first answer.
        DropChunks();
        ForgetBytes();
        m_unconfirmedResume = false;
        m_wholeInFirstAnswer = false;
        m_wholeFileAnswered = false;
        m_rangesSupported = false;
        m_length.reset();
    }
    m_phase = Phase::Probing;
    StartProbe();
}

void Task::NoteHelperBytes(ByteRange written) {
    m_fromHelper.Add(written);
    // The chunks `written` touches: from the first that ends after its start.
    auto chunk = std::upper_bound(
        m_chunks.begin(), m_chunks.end(), written.begin,
        [](std::uint64_t at, const TaskChunk& c) { return at < c.offset + c.length; });
    for (; chunk != m_chunks.end() && chunk->offset < written.end; ++chunk) {
        const auto index = static_cast<std::size_t>(chunk - m_chunks.begin());
        if (m_chunkStates[index] == ChunkState::Open &&
            m_completed.Covers({chunk->offset, chunk->offset + chunk->length})) {
            m_chunkStates[index] = ChunkState::Queued;
            m_readyChunks.push_back(index);
        }
    }
}

void Task::CheckReadyChunks() {
    while (!m_readyChunks.empty() && m_chunkJobs < kChunkBatchesAtOnce) {
        std::vector<std::size_t> indexes;
        std::vector<TaskChunk> batch;
        std::uint64_t bytes = 0;
        while (!m_readyChunks.empty() && bytes < kChunkBatchBytes) {
            indexes.push_back(m_readyChunks.front());
            batch.push_back(m_chunks[m_readyChunks.front()]);
            bytes += batch.back().length;
            m_readyChunks.pop_front();
        }
        ++m_chunkJobs;
        // Read back on the disk thread: the network thread never waits for a hash.
        m_context.disk->Post([file = m_file, batch = std::move(batch), indexes = std::move(indexes),
                              generation = m_chunkGeneration, cancelled = m_cancelled,
                              post = m_context.postToTask, handle = m_handle]() mutable {
            thread_local std::vector<char> buffer;
            ChunkHasher hasher;
            std::vector<bool> right(batch.size(), false);
            std::uint32_t error = 0;
            for (std::size_t i = 0; i < batch.size() && error == 0; ++i) {
                if (cancelled->load()) {
                    return;
                }
                buffer.resize(batch[i].length);
                error = file->ReadAt(batch[i].offset, buffer.data(), buffer.size());
                hasher.Update(buffer.data(), buffer.size());
                const ChunkDigest hash = hasher.Finish();
                right[i] = error == 0 && std::memcmp(hash.data(), batch[i].hash, hash.size()) == 0;
            }
            post(handle,
                 [generation, indexes = std::move(indexes), right = std::move(right),
                  error](Task& task) { task.OnChunksChecked(generation, indexes, right, error); });
        });
    }
}

void Task::OnChunksChecked(std::uint64_t generation, const std::vector<std::size_t>& indexes,
                           const std::vector<bool>& right, std::uint32_t error) {
    --m_chunkJobs;
    if (error != 0) {
        RequestFailure({false, error});
        return;
    }
    if (generation != m_chunkGeneration || !m_checkChunks) {
        return;
    }
    bool lied = false;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const TaskChunk& chunk = m_chunks[indexes[i]];
        m_chunkStates[indexes[i]] = right[i] ? ChunkState::Right : ChunkState::Wrong;
        if (right[i]) {
            m_verified.Add({chunk.offset, chunk.offset + chunk.length});
        }
        lied = lied || !right[i];
    }
    if (lied) {
        RequestSwitch(true);  // for good: the helper is asked nothing more
    }
}

bool Task::ChunksUnjudged() const {
    return m_checkChunks && (m_chunkJobs > 0 || !m_readyChunks.empty());
}

void Task::KeepVerifiedOnly() {
    RangeSet unverified = m_fromHelper;
    for (const ByteRange& range : m_verified.Ranges()) {
        unverified.Subtract(range);
    }
    for (const ByteRange& range : unverified.Ranges()) {
        m_completed.Subtract(range);
        m_flushed.Subtract(range);
    }
    // The front's MD5 and a flush begun before may have counted what went.
    m_hasher.reset();
    ++m_generation;
}

void Task::ForgetALiarsBytes() {
    if (m_checkChunks && m_pendingSwitch.value_or(false)) {
        KeepVerifiedOnly();
    }
}

void Task::DropChunks() {
    m_checkChunks = false;
    ++m_chunkGeneration;
    std::vector<TaskChunk>().swap(m_chunks);
    std::vector<ChunkState>().swap(m_chunkStates);
    m_readyChunks.clear();
    m_fromHelper.Clear();
    m_verified.Clear();
}

void Task::JudgeHelper(Clock::time_point now) {
    if (!OnHelper() || (m_phase != Phase::Probing && m_phase != Phase::Downloading)) {
        return;
    }
    const bool heldByUs =
        DiskIsBehind() || std::any_of(m_connections.begin(), m_connections.end(),
                                      [&](const auto& c) { return PausedByUs(*c); });
    const auto window = std::chrono::seconds(kSlowSourceSeconds);
    if (heldByUs) {
        // Our disk or our limit held it back: that is not the helper's rate.
        m_helperWindowStart = now;
        m_helperWindowBytes = m_writtenBytes;
        return;
    }
    if (now - m_helperWindowStart < window) {
        return;
    }
    std::uint64_t floor = kSlowSourceBytesPerSecond;
    if (const std::uint64_t limit = m_context.limiter.Rate(); limit != 0) {
        floor = std::min<std::uint64_t>(floor, limit / 4);
    }
    const bool slow = m_writtenBytes - m_helperWindowBytes < floor * kSlowSourceSeconds;
    m_helperWindowStart = now;
    m_helperWindowBytes = m_writtenBytes;
    if (slow && !AllBytesPresent()) {
        RequestSwitch(false);
    }
}

void Task::ApplyPendingActions() {
    if (m_pendingSwitch && !m_pendingFailure) {
        if (*m_pendingSwitch && ChunksUnjudged()) {
            // The helper lied: its chunks already complete are judged first,
            // so none of its right bytes is fetched again. Nothing more is
            // taken from it meanwhile.
            CloseAllConnections();
            CheckReadyChunks();
            return;
        }
        SwitchToFallback(*m_pendingSwitch);
        return;
    }
    if (m_pendingFailure) {
        const Failure failure = *m_pendingFailure;
        m_pendingFailure.reset();
        m_pendingRestart = false;
        Fail(failure);
        return;
    }
    if (m_pendingRestart) {
        m_pendingRestart = false;
        Restart();
    }
}

void Task::Restart() {
    CloseAllConnections();
    if (++m_restarts > kMaxRestarts) {
        Fail({false, kErrorSizeMismatch});
        return;
    }
    ForgetBytes();
    m_budget.ForgetProgress();
    m_length.reset();
    m_etag.clear();
    m_lastModified.clear();
    m_md5.reset();
    m_rangesSupported = false;
    m_wholeInFirstAnswer = false;
    m_wholeFileAnswered = false;
    m_unconfirmedResume = false;
    m_phase = Phase::Resetting;
    m_context.disk->Post([file = m_file, post = m_context.postToTask, handle = m_handle] {
        const std::uint32_t error = file->Reset();
        post(handle, [error](Task& task) { task.OnReset(error); });
    });
}

void Task::OnReset(std::uint32_t error) {
    if (m_phase != Phase::Resetting) {
        return;
    }
    if (error != 0) {
        Fail({false, error});
        return;
    }
    m_phase = Phase::Probing;
    StartProbe();
}

void Task::Fail(Failure failure) {
    if (Finished()) {
        return;
    }
    CloseAllConnections();
    m_cancelled->store(true);
    const bool badData =
        failure.discard || (!failure.isKind && failure.value == kErrorDigestMismatch);
    // Nothing worth keeping when the data is bad, or when it cannot be resumed
    // (no ranges or no size: the next start empties it anyway), which also
    // frees the disk of a body without end cut off by a full disk.
    if (m_file && (badData || !Resumable())) {
        m_context.disk->Post([file = m_file] { file->Discard(); });
    } else if (m_file && Resumable() && !m_unconfirmedResume &&
               (m_phase == Phase::Downloading || m_phase == Phase::Finishing)) {
        ForgetALiarsBytes();
        SaveFinalRecord();
    }
    m_phase = Phase::Failed;
    // Told after the partial file is saved or deleted: the program may act on
    // the file as soon as it hears of the failure.
    auto notify = [notifier = m_context.notifier, handle = m_handle, failure,
                   done = m_completed.TotalSize(), total = m_length.value_or(0)] {
        if (failure.isKind) {
            notifier->Notify(handle, failure.value, done, total, 0);
        } else {
            notifier->Error(handle, failure.value);
        }
    };
    if (m_file) {
        m_context.disk->Post(std::move(notify));
    } else {
        notify();
    }
}

void Task::Remove() {
    WriteAllStaged();
    m_cancelled->store(true);
    CloseAllConnections();
    if (m_file && Resumable() && !m_unconfirmedResume &&
        (m_phase == Phase::Downloading || m_phase == Phase::Finishing)) {
        ForgetALiarsBytes();
        SaveFinalRecord();
    }
    m_phase = Phase::Done;
}

// ---- Completion ---------------------------------------------------------

bool Task::AllBytesPresent() const { return m_length && m_completed.Covers({0, *m_length}); }

std::uint64_t Task::Front() const {
    const std::vector<ByteRange>& ranges = m_completed.Ranges();
    return !ranges.empty() && ranges[0].begin == 0 ? ranges[0].end : 0;
}

bool Task::HashedAlong() const { return RequiredMd5() && m_length && *m_length > kMaxHashAtEnd; }

bool Task::FrontWaitsForHasher(const Connection& connection) {
    return m_hasher && connection.pos == Front() && !m_hasher->HasRoom(Front());
}

bool Task::WaitsForHasher(const Connection& connection, std::size_t size) {
    return connection.staged + size >= FrontHasher::kBlockBytes && FrontWaitsForHasher(connection);
}

bool Task::HashBound(Clock::time_point now) const {
    if (!HashedAlong() || m_context.limiter.Rate() != 0) {
        return false;
    }
    return m_firstByte == Clock::time_point{} || now - m_firstByte < kFirstByteHold ||
           now - m_frontWaitedForHasher < kHashBoundHold;
}

void Task::OnHasherRoom() {
    for (const auto& connection : m_connections) {
        if (connection->waitingForHasher) {
            connection->waitingForHasher = false;
            connection->lastActivity = Clock::now();
            // May deliver the held data at once (and pause again).
            curl_easy_pause(connection->easy, CURLPAUSE_CONT);
        }
    }
}

bool Task::PausedByUs(Connection& connection) const {
    return connection.waitingForDisk || connection.waitingForHasher ||
           m_context.paused.count(&connection) != 0;
}

void Task::AdvanceHasher(std::uint64_t oldFront, Connection* lender, std::size_t lentSize) {
    if (!m_hasher) {
        if (!HashedAlong()) {
            return;
        }
        m_hasher = std::make_shared<FrontHasher>(m_file);
        m_hasher->OnRoom([post = m_context.postToTask, handle = m_handle] {
            post(handle, [](Task& task) { task.OnHasherRoom(); });
        });
    }
    const std::uint64_t front = Front();
    if (front == oldFront) {
        return;
    }
    if (lender != nullptr) {
        // In file order at the front: hashed from memory when the hasher has room.
        m_hasher->Lend(oldFront, lender->stage, lentSize, front);
    } else {
        m_hasher->Advance(front);
    }
}

void Task::BeginFinish() {
    if (DiffersFromExpectedSize(*m_length)) {
        // Never reached while the answers are checked; the last guard before the rename.
        Fail({false, kErrorSizeMismatch, true});
        return;
    }
    m_phase = Phase::Finishing;
    const ControlRecord complete = Snapshot(true);
    m_context.disk->Post([file = m_file, length = *m_length, expected = RequiredMd5(),
                          hasher = m_hasher, finalName = LeafName(m_saveName),
                          cancelled = m_cancelled, notifier = m_context.notifier,
                          post = m_context.postToTask, handle = m_handle, complete,
                          resumable = Resumable(), disk = m_context.disk,
                          flushFirst = !m_wholeInFirstAnswer] {
        // A large file's flush runs while its last bytes are hashed; a small
        // one is flushed once, by the rename.
        std::uint32_t error = flushFirst ? file->SyncData() : 0;
        bool mismatch = false;
        if (error == 0 && expected) {
            Md5Digest digest{};
            notifier->Notify(handle, kNotifyVerifying, hasher ? hasher->Hashed() : 0, length, 0);
            Clock::time_point last = Clock::now();
            auto progress = [&](std::uint64_t done) {
                const Clock::time_point now = Clock::now();
                if (now - last >= kVerifyProgressInterval || done == length) {
                    notifier->Notify(handle, kNotifyVerifying, done, length, 0);
                    last = now;
                }
            };
            if (hasher) {
                error = hasher->Finish(length, digest, progress, *cancelled);
            } else {
                DigestCursor cursor;
                error = file->HashForward(cursor, length, progress, *cancelled);
                digest = cursor.Final();
            }
            if (cancelled->load()) {
                return;
            }
            mismatch = error == 0 && digest != *expected;
        }
        if (error == 0 && !mismatch && !cancelled->load()) {
            error = file->Finalize(length, finalName, resumable ? &complete : nullptr);
            if (error == 0) {
                disk->SyncFolderSoon(file->Folder());
            }
        }
        post(handle, [mismatch, error](Task& task) { task.OnFinished(mismatch, error); });
    });
}

void Task::OnFinished(bool digestMismatch, std::uint32_t error) {
    if (m_phase != Phase::Finishing) {
        return;
    }
    if (error != 0) {
        Fail({false, error});
        return;
    }
    if (digestMismatch && OnHelper()) {
        // The helper's bytes are not the file's, and chunks that all passed
        // prove nothing: all of it comes from home.
        DropChunks();
        SwitchToFallback(true);
        return;
    }
    if (digestMismatch) {
        if (m_repaired) {
            Fail({false, kErrorDigestMismatch});
            return;
        }
        // A whole-file digest cannot tell which bytes are wrong: fetch them all once more.
        m_repaired = true;
        ForgetBytes();
        m_budget.Refill();
        if (m_rangesSupported) {
            m_phase = Phase::Downloading;
            WriteRecord();
        } else {
            m_phase = Phase::Probing;
        }
        return;
    }
    m_phase = Phase::Done;
    m_context.notifier->Notify(m_handle, kNotifyComplete, *m_length, *m_length, m_speed);
}

// ---- Housekeeping -------------------------------------------------------

void Task::Tick(Clock::time_point now) {
    WriteStagedUnlessHasherFull();
    // Room the hasher made while its wake-up was on the way is not missed.
    if (m_hasher &&
        std::any_of(m_connections.begin(), m_connections.end(),
                    [](const auto& c) { return c->waitingForHasher; }) &&
        m_hasher->HasRoom(Front())) {
        OnHasherRoom();
    }
    ApplyPendingActions();
    if (Finished() || m_pendingSwitch) {
        return;  // (a switch waits for the verdicts on the helper's chunks)
    }
    if (m_checkChunks) {
        CheckReadyChunks();
    }
    if (m_phase == Phase::Downloading && m_connections.empty() && AllBytesPresent()) {
        // A lie found now still costs only its chunk, not the whole file.
        if (!ChunksUnjudged()) {
            BeginFinish();
        }
        return;
    }
    DropStalledConnections(now);
    JudgeHelper(now);
    ClampWindows(now);
    SteerDelay(now);
    KnockWhileWaiting(now);
    Schedule(now);
    // After the schedule: a connection between two pieces has its next one
    // by now. Measured before, every piece's end began the ramp's interval
    // anew, and with pieces of a few seconds the ramp never judged one.
    UpdateRamp(now);
    ReportProgress(now);
    MaybeCheckpoint(now);
}

void Task::FitWindowAtFirstByte(const Connection& connection) {
    const std::uint64_t limit = m_context.limiter.Rate();
    const std::uint64_t share = limit / std::max<std::size_t>(1, m_connections.size());
    if (m_delay) {
        PaceReceiveWindow(
            connection.socket,
            m_delay->WindowPerConnection(static_cast<std::uint32_t>(m_connections.size())), share);
        return;
    }
    if (m_context.backgroundUsed) {
        ReleaseReceiveWindow(connection.socket);
    }
    if (limit == 0) {
        WidenWindowForRoundTrip(connection);
    } else {
        ClampWindowToLimit(connection, share);
    }
}

void Task::OnBackgroundChanged() {
    m_delay.reset();
    if (m_context.background) {
        m_delay.emplace(static_cast<std::uint32_t>(m_maxConnections));
        m_writtenAtDelaySample = m_writtenBytes;
    }
    for (const auto& connection : m_connections) {
        if (connection->received > 0) {
            FitWindowAtFirstByte(*connection);
        }
    }
}

void Task::SteerDelay(Clock::time_point now) {
    if (!m_delay || m_phase != Phase::Downloading) {
        return;
    }
    DelayController::Sample sample{now};
    sample.received = m_writtenBytes - std::min(m_writtenAtDelaySample, m_writtenBytes);
    m_writtenAtDelaySample = m_writtenBytes;
    for (const auto& connection : m_connections) {
        const auto measured =
            connection->received > 0 ? MeasureRoundTrip(connection->socket) : std::nullopt;
        if (!measured || measured->receiverRoundTrip.count() <= 0) {
            continue;
        }
        // One bottleneck, one queue: the least of the connections' estimates
        // (RFC 6817 filters the current delay with the least of a few, too).
        if (sample.roundTrip.count() == 0 || measured->receiverRoundTrip < sample.roundTrip) {
            sample.roundTrip = measured->receiverRoundTrip;
        }
        sample.segment = std::max(sample.segment, measured->segment);
        if (measured->minRoundTrip.count() > 0 &&
            (sample.leastRoundTrip.count() == 0 ||
             measured->minRoundTrip < sample.leastRoundTrip)) {
            sample.leastRoundTrip = measured->minRoundTrip;
        }
    }
    m_delay->SetMostConnections(static_cast<std::uint32_t>(m_maxConnections));
    m_delay->Observe(sample);
    const std::uint64_t limit = m_context.limiter.Rate();
    const auto running = static_cast<std::uint32_t>(std::max<std::size_t>(1, m_connections.size()));
    for (const auto& connection : m_connections) {
        if (connection->received > 0) {
            PaceReceiveWindow(connection->socket, m_delay->WindowPerConnection(running),
                              limit / running);
        }
    }
}

void Task::ClampWindows(Clock::time_point now) {
    const std::uint64_t limit = m_context.limiter.Rate();
    if (m_delay || limit == 0 || now - m_lastClamp < kClampInterval || m_connections.empty()) {
        return;
    }
    m_lastClamp = now;
    const std::uint64_t share = limit / m_connections.size();
    for (const auto& connection : m_connections) {
        if (connection->received > 0) {
            ClampWindowToLimit(*connection, share);
        }
    }
    PlanConnections(now);
}

void Task::PlanConnections(Clock::time_point now) {
    if (m_ramp.Planned() || !RangesKnown()) {
        return;
    }
    std::vector<FlowSample> flows;
    std::optional<SocketRoundTrip> latest;
    for (const auto& connection : m_connections) {
        const auto measured =
            connection->received > 0 ? MeasureRoundTrip(connection->socket) : std::nullopt;
        if (!measured) {
            continue;
        }
        // The kernel's counts are 32-bit and wrap.
        flows.push_back(
            {static_cast<std::uint32_t>(measured->segmentsIn - connection->segmentsAtFirstByte),
             static_cast<std::uint32_t>(measured->outOfOrder - connection->outOfOrderAtFirstByte),
             now - connection->firstByte, ShorterRoundTrip(*measured)});
        latest = measured;
    }
    const std::optional<double> loss = LossEventRate(flows);
    if (!loss) {
        return;
    }
    m_ramp.Plan(FlowRateFor(latest->segment, ShorterRoundTrip(*latest), *loss));
}

void Task::KnockWhileWaiting(Clock::time_point now) {
    if (!m_waitingForNetwork || !m_connections.empty() || now >= m_retryAt) {
        m_reach.Stop();
        return;
    }
    if (m_reach.Poll(now)) {
        m_retryAt = now;  // the address answers: try at once
    }
}

void Task::Schedule(Clock::time_point now) {
    if (now < m_retryAt) {
        return;
    }
    if (m_phase == Phase::Probing) {
        if (m_connections.empty()) {
            StartProbe();
        }
        return;
    }
    if (m_phase != Phase::Downloading || !RangesKnown()) {
        return;
    }
    // More connections cannot hash faster: while the MD5 is the bottleneck
    // the front's goes on alone (in the pieces the full count would take,
    // so the front stays close when more join), and the others end theirs.
    const std::uint32_t running = HashBound(now) ? 1 : ConnectionLimit();
    while (m_connections.size() < running && StartNextSegment(running)) {
    }
}

void Task::DropStalledConnections(Clock::time_point now) {
    const auto timeout = std::chrono::seconds(m_timeoutSeconds);
    std::vector<Connection*> stalled;
    for (const auto& connection : m_connections) {
        const bool pausedByUs = PausedByUs(*connection);
        const auto silent = now - connection->lastActivity;
        // Bytes the kernel holds mean the connection is alive; curl may still
        // wait on them (part of a TLS record), so they earn one more time-out.
        if (!pausedByUs && silent > timeout &&
            (silent > 2 * timeout || !HasQueuedBytes(*connection))) {
            stalled.push_back(connection.get());
        }
    }
    if (stalled.empty()) {
        return;
    }
    for (Connection* connection : stalled) {
        RecordFailure(*connection, CURLE_OPERATION_TIMEDOUT, 0);
        CloseConnection(*connection);
    }
    const bool othersAlive =
        std::any_of(m_connections.begin(), m_connections.end(),
                    [&](const auto& c) { return now - c->lastActivity < timeout / 2; });
    if (!othersAlive && !m_pendingFailure) {
        // Nothing arrives on any connection: until an answer comes, the link
        // is suspect; one connection asks, with a short connect time-out.
        m_waitingForNetwork = true;
    }
}

bool Task::SomethingLeftToAsk() const { return m_length && !UnassignedRanges().Empty(); }

RangeSet Task::UnassignedRanges() const {
    RangeSet gaps = m_completed.Complement(*m_length);
    for (const auto& connection : m_connections) {
        gaps.Subtract({connection->pos, std::min(connection->end, *m_length)});
    }
    return gaps;
}

bool Task::StartNextSegment(std::uint32_t running) {
    const Clock::time_point now = Clock::now();
    std::vector<BusyRange> busy;
    busy.reserve(m_connections.size());
    for (const auto& connection : m_connections) {
        // From what arrived: the bytes still staged in memory are its own.
        busy.push_back({connection->Arrived(), connection->end, connection->received,
                        now - connection->firstByte,
                        connection->evaluated && connection->stop == Connection::Stop::None &&
                            connection->end != kOpenEnd});
    }
    const std::optional<SegmentChoice> choice =
        PlanNextSegment(UnassignedRanges(), running - m_connections.size(), busy,
                        m_context.limiter.Rate(), ConnectionLimit());
    if (!choice) {
        return false;
    }
    if (choice->cutBusy) {
        m_connections[*choice->cutBusy]->end = choice->range.begin;
    }
    return StartTransfer(choice->range.begin, choice->range.end, false) != nullptr;
}

void Task::ReportProgress(Clock::time_point now) {
    if (m_phase != Phase::Probing && m_phase != Phase::Downloading) {
        return;
    }
    const auto elapsed = now - m_lastProgress;
    if (elapsed < kProgressInterval) {
        return;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    m_speed =
        static_cast<std::uint32_t>(static_cast<double>(m_bytesSinceProgress) / 1024.0 / seconds);
    m_bytesSinceProgress = 0;
    m_lastProgress = now;
    m_context.notifier->Notify(m_handle, m_waitingForNetwork ? kNotifyWaiting : kNotifyProgress,
                               m_completed.TotalSize(), m_length.value_or(0), m_speed);
}

void Task::MaybeCheckpoint(Clock::time_point now) {
    if (m_phase != Phase::Downloading || !Resumable() || m_unconfirmedResume ||
        !m_dirtySinceCheckpoint || m_checkpointInFlight ||
        (now - m_lastCheckpoint < kCheckpointInterval &&
         m_writtenBytes - m_durableBytes < kMaxUnflushedBytes / 2)) {
        return;
    }
    m_lastCheckpoint = now;
    Checkpoint();
}

ControlRecord Task::Snapshot(bool allFlushed) {
    ControlRecord record;
    record.sequence = ++m_sequence;
    record.length = m_length.value_or(0);
    record.etag = m_etag;
    record.lastModified = m_lastModified;
    record.md5 = m_md5;
    record.completed = allFlushed ? m_completed : m_flushed;
    record.written = m_completed;
    record.bootId = CurrentBootId();
    return record;
}

void Task::WriteRecord() {
    m_bytesSinceRecord = 0;
    if (m_phase != Phase::Downloading || !Resumable() || m_unconfirmedResume) {
        return;
    }
    if (const std::uint32_t error = m_file->SaveControl(Snapshot(false)); error != 0) {
        RequestFailure({false, error});
    }
}

void Task::ForgetBytes() {
    m_completed.Clear();
    m_flushed.Clear();
    m_hasher.reset();
    ++m_generation;
}

void Task::SaveFinalRecord() {
    m_dirtySinceCheckpoint = false;
    // The flush comes first: then every byte held may be listed as flushed.
    m_context.disk->Post([file = m_file, record = Snapshot(true)] {
        std::uint32_t error = file->SyncData();
        if (error == 0) {
            error = file->SaveControl(record);
        }
        if (error == 0) {
            file->SyncData();
        }
    });
}

void Task::Checkpoint() {
    m_dirtySinceCheckpoint = false;
    m_checkpointInFlight = true;
    m_context.disk->Post([file = m_file, flushed = m_completed, written = m_writtenBytes,
                          generation = m_generation, post = m_context.postToTask,
                          handle = m_handle]() mutable {
        const std::uint32_t error = file->SyncData();
        post(handle,
             [generation, flushed = std::move(flushed), written, error](Task& task) mutable {
                 task.OnCheckpointSaved(generation, std::move(flushed), written, error);
             });
    });
}

bool Task::DiskIsBehind() const {
    return Resumable() && m_writtenBytes - m_durableBytes >= kMaxUnflushedBytes;
}

void Task::OnCheckpointSaved(std::uint64_t generation, RangeSet flushed,
                             std::uint64_t writtenAtSnapshot, std::uint32_t error) {
    m_checkpointInFlight = false;
    if (error != 0) {
        RequestFailure({false, error});
        return;
    }
    m_durableBytes = std::max(m_durableBytes, writtenAtSnapshot);
    if (generation == m_generation) {
        m_flushed = std::move(flushed);
        WriteRecord();
    }
    if (DiskIsBehind()) {
        return;
    }
    for (const auto& connection : m_connections) {
        if (connection->waitingForDisk) {
            connection->waitingForDisk = false;
            connection->lastActivity = Clock::now();
            // May deliver the held data at once.
            curl_easy_pause(connection->easy, CURLPAUSE_CONT);
        }
    }
}

}  // namespace nimbradl
