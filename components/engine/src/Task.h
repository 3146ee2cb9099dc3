// One download: its connections, its partial file and its resume record.
// Lives on the engine's network thread; only disk work leaves that thread,
// through the disk worker, and its results come back as posted closures.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ControlRecord.h"
#include "DelayController.h"
#include "DiskWorker.h"
#include "FrontHasher.h"
#include "Notifier.h"
#include "PartialFile.h"
#include "RangeSet.h"
#include "ReachProbe.h"
#include "Response.h"
#include "ResponseCheck.h"
#include "SegmentPlan.h"
#include "SpeedLimiter.h"
#include "nimbradl/CurlProxy.h"
#include "nimbradl/NimbraEngine.h"

namespace nimbradl {

class Task;

// What the tasks share on the network thread.
struct EngineContext {
    CURLM* multi = nullptr;
    SpeedLimiter limiter;
    Notifier* notifier = nullptr;
    DiskWorker* disk = nullptr;
    std::string userAgent;
    // CA bundle named by the environment; empty = the system store.
    std::string caBundle;
    // Headers every request sends (Accept-Encoding: identity).
    curl_slist* requestHeaders = nullptr;
    bool segmented = true;
    // Background mode: each task's delay controller steers its windows and
    // its connections (DelayController). `backgroundUsed`: it was on once,
    // so a kept-alive socket may still carry its clamp.
    bool background = false;
    bool backgroundUsed = false;
    // The back-off before the first retry; doubled per failed round.
    std::chrono::milliseconds firstRetryDelay{kDefaultFirstRetryMs};
    // The most a file of unknown size may hold (before the free space counts).
    std::uint64_t unknownSizeCap = kUnknownSizeCap;
    // The proxy of the transfers started from now on.
    ProxyRoute proxy;
    // Runs `work` on the network thread against the task, if it still exists.
    std::function<void(std::uint32_t, std::function<void(Task&)>)> postToTask;
    std::set<struct Connection*> paused;
    // The sockets curl opened through us and has not closed. curl names a
    // transfer's socket (CURLINFO_ACTIVESOCKET) only once the transfer is
    // over; a running one finds it here by the two ends curl gives its
    // pre-request callback, on a new or a kept-alive connection.
    std::vector<curl_socket_t> sockets;
};

// One HTTP transfer of a byte range [pos, end) of the file.
struct Connection {
    Connection(Task& owner, std::uint64_t from, std::uint64_t to, bool isProbe)
        : task(owner), pos(from), end(to), probe(isProbe) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Stop { None, SegmentDone, Rejected, RetryStatus };

    Task& task;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::set<Connection*>* pausedSet = nullptr;
    std::vector<curl_socket_t>* sockets = nullptr;
    // Its socket, once the connection is up (CURL_SOCKET_BAD before).
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::uint64_t pos;
    std::uint64_t end;
    // Last byte + 1 the server will send in this response.
    std::uint64_t responseEnd = kOpenEnd;
    bool probe;
    bool evaluated = false;
    // Paused until the disk catches up with what this task wrote.
    bool waitingForDisk = false;
    // Paused at the front until the hasher has room for its next stage.
    bool waitingForHasher = false;
    // What curl held for us when the limiter paused it, and since when: the
    // connections paused longest are resumed first.
    std::size_t heldBytes = 0;
    Clock::time_point pausedAt{};
    // For the connection's speed: when its first byte came, and bytes since.
    Clock::time_point firstByte{};
    // What its socket had counted at the first byte (the loss since then).
    std::uint64_t segmentsAtFirstByte = 0;
    std::uint64_t outOfOrderAtFirstByte = 0;
    std::uint64_t received = 0;
    // Bytes received and not yet written: [pos, pos + staged). curl hands
    // its bytes on 16 KiB at a time; they are written in one call when the
    // stage is full, and every stage is written before the network thread
    // turns to anything else (a tick, the end of a transfer, a removal), so
    // nothing outside the write callback ever sees them. Only written bytes
    // are ever counted as the file's.
    FrontHasher::Buffer stage;
    std::size_t staged = 0;
    // Last sign of life: start, data, or the end of a pause of ours.
    Clock::time_point lastActivity = Clock::now();
    const Clock::time_point started = Clock::now();
    Stop stop = Stop::None;
    // SO_RCVBUF of its socket (read by curl's socket callback).
    int receiveWindow = 0;
    // The address its last connect went to (the server's or the proxy's).
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    // Set when this transfer opened a socket of its own (else it ran on a
    // kept-alive connection from the pool).
    bool openedSocket = false;
    // Asked for a new connection: its failure always counts.
    bool freshConnection = false;
    Response response;
    char errorText[CURL_ERROR_SIZE] = {};

    // The next byte of its range to arrive.
    std::uint64_t Arrived() const { return pos + staged; }
};

// The rest of the connection's answer has crossed the network: curl holds
// `held` bytes of it and the kernel the remainder, and it is small enough to
// read at once under `limit` (ReadRestAtOnce). Read at once, it frees the
// connection for its next request a round trip sooner, so the line never
// idles between two ranges; the limiter's debt keeps the rate exact. The
// file's last answers are not: no request follows them, and a debt nothing
// repays would end the file above the limit.
bool RestOfAnswerArrived(const Connection& connection, std::size_t held, std::uint64_t limit);

class Task {
public:
    Task(std::uint32_t handle, std::string url, std::filesystem::path savePath, std::string referer,
         EngineContext& context);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void Tune(int maxConnections, int timeoutSeconds);
    // What the caller knows of the file: size (0 = unknown) and MD5. Before Start only.
    void Expect(std::uint64_t size, std::optional<Md5Digest> md5);
    // The folder the save path lies in and the name below it (checked by the
    // engine: a name that stays below the folder). Before Start only.
    void SetFolder(std::filesystem::path folder, std::string saveName);
    // Bytes the caller put into the partial file (PresetTask). Before Start only.
    void Preset(RangeSet present);
    // The file's home (SetTaskFallback): the task's URL becomes a helper the
    // task leaves for good at its first fault. Before Start only.
    void SetFallback(std::string url);
    // The file's chunks from its home's index (SetTaskChunks, checked by the
    // engine: in order, covering what they cover). Before Start only.
    void SetChunks(std::vector<TaskChunk> chunks);
    std::optional<ControlRecord> PresetRecord() const;
    void Start();
    // Stops the transfers and saves the resume record; the task is deleted next.
    void Remove();
    // Network-thread work between two rounds of the transfer loop.
    void Tick(Clock::time_point now);
    bool Finished() const { return m_phase == Phase::Done || m_phase == Phase::Failed; }
    // Bytes of the file no connection has asked for yet.
    bool SomethingLeftToAsk() const;
    // Background mode was switched: the delay controller starts afresh, or
    // the windows go back to what they are without it.
    void OnBackgroundChanged();

    std::size_t OnData(Connection& connection, const char* data, std::size_t size);
    void OnTransferDone(Connection& connection, CURLcode result);

private:
    enum class Phase { Idle, Opening, Probing, Downloading, Resetting, Finishing, Done, Failed };
    // A task ends either with an error code or with an error notification kind.
    struct Failure {
        bool isKind = false;
        std::uint32_t value = 0;
        // The partial file is deleted (its bytes are not the file's).
        bool discard = false;
    };
    enum class Verdict { Accept, Reject };

    // Opening, resetting and finishing, each answered on the network thread.
    void OnOpened(std::shared_ptr<PartialFile> file, std::optional<ControlRecord> record,
                  std::uint32_t error);
    void OnReset(std::uint32_t error);
    void OnFinished(bool digestMismatch, std::uint32_t error);

    // Checks an answer's headers (ResponseCheck) and acts on the outcome.
    Verdict Evaluate(Connection& connection);
    TaskKnowledge Knowledge() const;
    Verdict AcceptWholeFile(Connection& connection, std::optional<std::uint64_t> length);
    Verdict AcceptFirstRange(Connection& connection, std::uint64_t length,
                             std::uint64_t responseEnd);
    void AdoptValidators(const Response& response, std::uint64_t length);

    void StartProbe();
    Connection* StartTransfer(std::uint64_t from, std::uint64_t to, bool probe);
    void CloseConnection(Connection& connection);
    void CloseAllConnections();
    void Schedule(Clock::time_point now);
    // Under a limit: bounds each connection's receive window again.
    void ClampWindows(Clock::time_point now);
    // Background mode: feeds the delay controller the connections' round
    // trips and sets their windows to its shares.
    void SteerDelay(Clock::time_point now);
    // A connection's window at its first byte: background mode's share, the
    // limit's clamp, or the buffer widened for the round trip.
    void FitWindowAtFirstByte(const Connection& connection);
    // Under a limit, once a loss shows: opens the connections the limit
    // needs at the measured round trip and loss (ConnectionRamp::Plan).
    void PlanConnections(Clock::time_point now);
    // While the task waits for the network: the probe may end the back-off.
    void KnockWhileWaiting(Clock::time_point now);
    void DropStalledConnections(Clock::time_point now);
    // One more transfer of at most `running` at once.
    bool StartNextSegment(std::uint32_t running);
    RangeSet UnassignedRanges() const;

    void RecordFailure(const Connection& connection, CURLcode result, long status);
    // The server was not reached: wait for the network, costing no retry.
    void WaitForNetwork(const Connection& connection);
    // An answer arrived: the network is back, and a stall held back is the server's.
    void OnServerReached(const Connection& connection);
    // Spends one retry of the budget, unless `connection` belongs to a round
    // already counted; fails the task when the budget is gone. True when it
    // counted a new round.
    bool CountFailedRound(const Connection& connection);
    void RequestFailure(Failure failure);
    void RequestRestart();
    // The task still fetches from the helper in front of its fallback.
    bool OnHelper() const { return !m_fallbackUrl.empty(); }
    // The helper failed: the task moves to its fallback at the next tick;
    // `forget`: what the helper sent is not the file's.
    void RequestSwitch(bool forget);
    void SwitchToFallback(bool forget);
    // A helper that delivers too little over a while hands the task over.
    void JudgeHelper(Clock::time_point now);
    void ApplyPendingActions();

    // A helper's bytes checked chunk by chunk (SetTaskChunks), while the
    // task is on the helper. `written`: bytes the helper just wrote; the
    // chunks they complete are queued to be hashed.
    void NoteHelperBytes(ByteRange written);
    // Hands queued chunks to the disk thread, a few megabytes at a time.
    void CheckReadyChunks();
    void OnChunksChecked(std::uint64_t generation, const std::vector<std::size_t>& indexes,
                         const std::vector<bool>& right, std::uint32_t error);
    // Complete chunks of the helper's still without a verdict.
    bool ChunksUnjudged() const;
    // Of the helper's bytes only those of chunks found right stay.
    void KeepVerifiedOnly();
    // Stopped while a switch away from a helper that lied waits for the
    // verdicts: the record keeps only the helper's bytes found right.
    void ForgetALiarsBytes();
    // No more chunk checks (the task left its helper, or never had one).
    void DropChunks();
    void Restart();
    void Fail(Failure failure);
    void BeginFinish();
    bool AllBytesPresent() const;
    // Bytes [0, front) are written.
    std::uint64_t Front() const;
    // The front may have grown from `oldFront`; `lender` (when given) just
    // wrote the `lentSize` bytes of its stage that began at `oldFront`: the
    // hasher may take them from memory.
    void AdvanceHasher(std::uint64_t oldFront, Connection* lender, std::size_t lentSize);
    // The file is hashed while it downloads (large, with a digest to check);
    // a small one is hashed at the end.
    bool HashedAlong() const;
    // The connection is at the front and the hasher holds all it may: its
    // stage, written now, would be read back from the file.
    bool FrontWaitsForHasher(const Connection& connection);
    // True when `size` more bytes would fill the stage of the connection at
    // the front while the hasher holds all it may: the connection then
    // waits (faster than the MD5, the network would only leave bytes for
    // the reader to copy back from the file).
    bool WaitsForHasher(const Connection& connection, std::size_t size);
    // The front waited for the hasher lately, or a verified task without a
    // limit is in its first moments: the network outruns the MD5 (or may),
    // and connections beyond the front's would only write bytes for the
    // reader to copy back.
    bool HashBound(Clock::time_point now) const;
    // The hasher has room again: the connections that waited for it go on.
    void OnHasherRoom();
    bool PausedByUs(Connection& connection) const;
    // Receives bytes into the connection's stage; false when writing failed.
    bool Stage(Connection& connection, const char* data, std::size_t size);
    // Writes what the connection staged and counts it as the file's; false
    // when the write failed (the task then fails).
    bool WriteStaged(Connection& connection);
    void WriteAllStaged();
    // The same, but the front connection's stage stays while the hasher is full.
    void WriteStagedUnlessHasherFull();

    void ReportProgress(Clock::time_point now);
    void MaybeCheckpoint(Clock::time_point now);
    // The last record, on the disk thread: flush, then write it listing every byte.
    void SaveFinalRecord();
    // A flush on the disk thread; the next record then lists its bytes as flushed.
    void Checkpoint();
    void OnCheckpointSaved(std::uint64_t generation, RangeSet flushed,
                           std::uint64_t writtenAtSnapshot, std::uint32_t error);
    // Writes the record at once on this thread (no flush): what the kernel
    // holds counts after a crash of this process.
    void WriteRecord();
    // Forgets every byte held (a restart or the repair).
    void ForgetBytes();
    bool DiskIsBehind() const;
    // `allFlushed`: the record is written after a flush of every byte held.
    ControlRecord Snapshot(bool allFlushed);
    // The size is known and the server answers ranges.
    bool RangesKnown() const { return m_length.has_value() && m_rangesSupported; }
    // ... and the partial file keeps a resume record.
    bool Resumable() const { return RangesKnown() && !m_wholeInFirstAnswer; }
    // The digest the file must have: the caller's, else the server's.
    const std::optional<Md5Digest>& RequiredMd5() const {
        return m_expectedMd5 ? m_expectedMd5 : m_md5;
    }
    bool DiffersFromExpectedSize(std::uint64_t length) const {
        return m_expectedSize && length != *m_expectedSize;
    }
    // The room the disk has now for a file of unknown size (the free space
    // less the reserve; the cap when the file system does not tell).
    std::uint64_t RoomOnDiskNow() const;
    // Bytes a retry keeps: none of a whole-file answer, which starts over.
    std::uint64_t KeptBytes() const;
    // Counts body bytes received; false (the task fails) past the fetch cap.
    bool CountFetched(std::uint64_t bytes);
    // A whole-file answer of unknown length: false when the disk nears its reserve.
    bool SpaceStillLeft(std::uint64_t bytes);
    std::uint32_t ConnectionLimit() const;
    // Under a limit: measures the rate and lets the ramp add connections.
    void UpdateRamp(Clock::time_point now);

    const std::uint32_t m_handle;
    std::string m_url;
    // The file's home while m_url is a helper (SetTaskFallback); empty once
    // the task moved there, or without one.
    std::string m_fallbackUrl;
    std::optional<bool> m_pendingSwitch;  // its `forget`
    // The chunks, while they are checked (on the helper only).
    enum class ChunkState : std::uint8_t { Open, Queued, Right, Wrong };
    std::vector<TaskChunk> m_chunks;
    std::vector<ChunkState> m_chunkStates;
    std::deque<std::size_t> m_readyChunks;  // complete, waiting to be hashed
    std::size_t m_chunkJobs = 0;            // batches on the disk thread
    // Counts DropChunks: a verdict that comes after it is not used.
    std::uint64_t m_chunkGeneration = 0;
    bool m_checkChunks = false;
    // Bytes the helper wrote, and those of chunks found right.
    RangeSet m_fromHelper;
    RangeSet m_verified;
    // The helper's rate: bytes written since the window began.
    Clock::time_point m_helperWindowStart{};
    std::uint64_t m_helperWindowBytes = 0;
    // The save path is `m_folder` / `m_saveName`: the folder may be reached
    // through links, nothing of the name below it is followed.
    std::filesystem::path m_folder;
    std::string m_saveName;
    const std::string m_referer;
    EngineContext& m_context;

    int m_maxConnections = 1;
    // Tune was called (the connection count is the caller's).
    bool m_tuned = false;
    ConnectionRamp m_ramp;
    int m_timeoutSeconds = 20;
    Phase m_phase = Phase::Idle;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::shared_ptr<PartialFile> m_file;

    // What the caller knows about the file.
    std::optional<std::uint64_t> m_expectedSize;
    std::optional<Md5Digest> m_expectedMd5;
    RangeSet m_preset;  // the caller's bytes, for a partial file without a record
    // What the server said about the file.
    std::optional<std::uint64_t> m_length;
    std::string m_etag;
    std::string m_lastModified;
    std::optional<Md5Digest> m_md5;
    // Hashes the file's complete front while it downloads (large files with a
    // digest to check); small files are hashed at the end.
    std::shared_ptr<FrontHasher> m_hasher;
    // When the front last waited for the hasher, and when the task's first
    // byte came (HashBound).
    Clock::time_point m_frontWaitedForHasher{};
    Clock::time_point m_firstByte{};
    bool m_rangesSupported = false;
    // The first answer holds the whole file: no resume record, no control
    // area, one flush at the end.
    bool m_wholeInFirstAnswer = false;
    // The server answered with the whole file (200): the task cannot resume,
    // every attempt starts from nothing.
    bool m_wholeFileAnswered = false;
    // A resume record was loaded and the server has not confirmed it yet.
    bool m_unconfirmedResume = false;

    // Every byte written, and those a finished flush vouches for.
    RangeSet m_completed;
    RangeSet m_flushed;
    // Counts ForgetBytes, so a flush that began before it is not credited after.
    std::uint64_t m_generation = 0;
    std::uint64_t m_bytesSinceRecord = 0;
    std::uint64_t m_bytesSinceWriteBack = 0;
    std::uint64_t m_sequence = 0;
    bool m_checkpointInFlight = false;
    bool m_dirtySinceCheckpoint = false;
    // Bytes written in all, and how many of them a saved record vouches for.
    std::uint64_t m_writtenBytes = 0;
    std::uint64_t m_durableBytes = 0;
    Clock::time_point m_lastCheckpoint{};

    // The retry budget: failed rounds since the last progress kept.
    // Connections that were already running at a counted failure belong to
    // its round.
    RetryBudget m_budget;
    Clock::time_point m_lastCountedFailure{};
    // Requests owed a new connection: a kept-alive connection that answered
    // garbage before any status line (bytes another answer left behind) is
    // the pool's fault, not the server's, and costs no retry.
    int m_freshConnectionsOwed = 0;
    // Body bytes received in all, kept or not, against FetchCapFor.
    std::uint64_t m_fetchedBytes = 0;
    // A whole-file answer of unknown length: its bytes since the last look
    // at the free space.
    std::uint64_t m_bytesSinceSpaceCheck = 0;
    Failure m_lastFailure;
    Clock::time_point m_retryAt{};
    // Waiting for the network: the server could not be reached (refused, no
    // route, a connect that timed out, or every connection fell silent). One
    // connection at a time tries again, at most 2 s apart, and none counts.
    bool m_waitingForNetwork = false;
    int m_unreachedTries = 0;
    // Knocks on the last address tried while the back-off between attempts runs.
    ReachProbe m_reach;
    Clock::time_point m_lastUnreached{};
    // The last counted round was a connection cut short or fallen silent, not
    // an answer: if the next attempt finds the network unreachable, the cut
    // was the outage's and the round is given back.
    bool m_lastRoundAmbiguous = false;
    int m_restarts = 0;
    bool m_repaired = false;
    std::optional<Failure> m_pendingFailure;
    bool m_pendingRestart = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);

    Clock::time_point m_lastClamp{};
    // Background mode's controller, while it is on; the bytes written at its
    // last sample.
    std::optional<DelayController> m_delay;
    std::uint64_t m_writtenAtDelaySample = 0;
    Clock::time_point m_lastProgress{};
    std::uint64_t m_bytesSinceProgress = 0;
    std::uint32_t m_speed = 0;
};

}  // namespace nimbradl
