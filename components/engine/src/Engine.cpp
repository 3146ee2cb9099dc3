#include "Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "nimbradl/CurlCaBundle.h"
#include "nimbradl/FolderWalk.h"

namespace nimbradl {
namespace {

constexpr int kIdlePollMs = 50;

bool BlockIsValid(const void* block, std::size_t size) {
    if (block == nullptr || size != kInitBlockSize) {
        return false;
    }
    std::int32_t layout = 0;
    std::memcpy(&layout, static_cast<const char*>(block) + 4, sizeof layout);
    return layout == kInitBlockLayout;
}

std::int32_t ClientId(const void* block) {
    std::int32_t id = 0;
    std::memcpy(&id, block, sizeof id);
    return id;
}

std::chrono::milliseconds FirstRetryDelay(const void* block) {
    std::int32_t delay = 0;
    std::memcpy(&delay, static_cast<const char*>(block) + kInitBlockFirstRetryOffset, sizeof delay);
    if (delay <= 0 || delay > kDefaultFirstRetryMs) delay = kDefaultFirstRetryMs;
    return std::chrono::milliseconds(delay);
}

// The cap on a file of unknown size: the init block may only lower it.
std::uint64_t UnknownSizeCap(const void* block) {
    std::int32_t mebibytes = 0;
    std::memcpy(&mebibytes, static_cast<const char*>(block) + kInitBlockUnknownSizeCapOffset,
                sizeof mebibytes);
    const std::uint64_t cap = std::uint64_t(std::max(mebibytes, 0)) << 20;
    return cap == 0 || cap > kUnknownSizeCap ? kUnknownSizeCap : cap;
}

// The save path's name below `folder`, or nothing when it is not a name below
// it ("folder/a/b.pak" -> "a/b.pak"; the folder itself, "..", an absolute or
// another folder's path -> nothing).
// "http://…" or "https://…", the scheme in any case.
bool IsHttpUrl(std::string_view url) {
    const auto startsWith = [url](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

std::optional<std::string> NameBelow(std::string_view folder, std::string_view path) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder.empty() || path.size() <= folder.size() || path.substr(0, folder.size()) != folder) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(folder.size());
    if (folder != "/") {
        if (rest.front() != '/') return std::nullopt;
        rest.remove_prefix(1);
    }
    std::vector<std::string_view> parts;
    if (!SplitBeneath(rest, parts)) {
        return std::nullopt;
    }
    return std::string(rest);
}

}  // namespace

Engine::~Engine() { Stop(); }

std::int32_t Engine::Setup(std::int32_t version) { return version == kInterfaceVersion ? 1 : 0; }

void Engine::RegisterCallback(NimbraEngineCallback* callback) { m_notifier.SetCallback(callback); }

std::int32_t Engine::Initialize(const void* block, std::size_t size) {
    if (!BlockIsValid(block, size)) {
        return 0;
    }
    std::lock_guard lock(m_mutex);
    if (m_running) {
        return 1;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return 0;
    }
    m_context.multi = curl_multi_init();
    if (m_context.multi == nullptr) {
        curl_global_cleanup();
        return 0;
    }
    // Separate connections per segment: ranges multiplexed on one HTTP/2
    // connection would share one window and gain nothing.
    curl_multi_setopt(m_context.multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(m_context.multi, CURLMOPT_MAXCONNECTS, 64L);
    m_context.userAgent = "NimbraDL/1.0 (client " + std::to_string(ClientId(block)) + ")";
    m_context.caBundle = CaBundleFromEnvironment();
    m_context.firstRetryDelay = FirstRetryDelay(block);
    m_context.unknownSizeCap = UnknownSizeCap(block);
    // The file's bytes as they are: a compressed body would be written as it came.
    m_context.requestHeaders = curl_slist_append(nullptr, "Accept-Encoding: identity");
    m_context.notifier = &m_notifier;
    m_disk = std::make_unique<DiskWorker>();
    m_context.disk = m_disk.get();
    m_context.postToTask = [this](std::uint32_t handle, std::function<void(Task&)> work) {
        PostToTask(handle, std::move(work));
    };
    m_running = true;
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
    return 1;
}

void Engine::SetMode(std::int32_t mode) {
    const bool segmented = mode != kModeSingleConnection;
    Post([this, segmented] { m_context.segmented = segmented; });
}

std::uint32_t Engine::CreateTask(const char* url, const char* savePath, std::int32_t source,
                                 const char* referer, std::int32_t /*options*/) {
    if (url == nullptr || savePath == nullptr || *url == '\0' || *savePath == '\0' || source != 1) {
        return 0;
    }
    std::uint32_t handle = 0;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_stopping) {
            return 0;
        }
        // Two tasks writing one partial file would corrupt it.
        for (const auto& [existing, entry] : m_handles) {
            if (entry.path == savePath) {
                return 0;
            }
        }
        handle = m_nextHandle++;
        if (m_nextHandle == 0) {
            m_nextHandle = 1;
        }
        m_handles.emplace(handle, HandleEntry{savePath, false});
        m_commands.push_back([this, handle, task = std::string(url), path = std::string(savePath),
                              ref = std::string(referer != nullptr ? referer : "")] {
            m_tasks.emplace(handle, std::make_unique<Task>(handle, task, path, ref, m_context));
        });
        wake = NeedsWake();
    }
    m_notifier.Open(handle);
    if (wake) curl_multi_wakeup(m_context.multi);
    return handle;
}

std::int32_t Engine::StartTask(std::uint32_t handle) {
    {
        std::lock_guard lock(m_mutex);
        if (auto entry = m_handles.find(handle); entry != m_handles.end()) {
            entry->second.started = true;
        }
    }
    return PostToTask(handle, [](Task& task) { task.Start(); }) ? 1 : 0;
}

std::int32_t Engine::ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) {
    std::optional<Md5Digest> md5;
    if (md5Hex != nullptr && *md5Hex != '\0') {
        md5 = ParseHexMd5(md5Hex);
        if (!md5) {
            return 0;
        }
    }
    return QueueBeforeStart(handle, [size, md5](Task& task) { task.Expect(size, md5); });
}

std::int32_t Engine::SetTaskFolder(std::uint32_t handle, const char* folder) {
    if (folder == nullptr) {
        return 0;
    }
    return QueueBeforeStart(handle, [top = std::string(folder)](const HandleEntry& entry) {
        std::optional<std::string> below = NameBelow(top, entry.path);
        return below ? TaskWork([top, below = std::move(*below)](Task& task) {
            task.SetFolder(top, below);
        })
                     : TaskWork();
    });
}

std::int32_t Engine::PresetTask(std::uint32_t handle, const std::uint64_t* ranges,
                                std::uint32_t count) {
    if ((ranges == nullptr && count != 0) || count > kMaxPresetRanges) {
        return 0;
    }
    RangeSet present;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t begin = ranges[2 * i];
        const std::uint64_t end = ranges[2 * i + 1];
        if (begin >= end) {
            return 0;
        }
        present.Add({begin, end});
    }
    return QueueBeforeStart(handle, [present = std::move(present)](Task& task) mutable {
        task.Preset(std::move(present));
    });
}

std::int32_t Engine::SetTaskFallback(std::uint32_t handle, const char* url) {
    if (url == nullptr || !IsHttpUrl(url)) {
        return 0;
    }
    return QueueBeforeStart(handle, [fallback = std::string(url)](Task& task) mutable {
        task.SetFallback(std::move(fallback));
    });
}

std::int32_t Engine::SetTaskChunks(std::uint32_t handle, const TaskChunk* chunks,
                                   std::uint32_t count) {
    if (chunks == nullptr || count == 0 || count > kMaxTaskChunks) {
        return 0;
    }
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (chunks[i].offset != end || chunks[i].length == 0) {
            return 0;
        }
        end += chunks[i].length;
    }
    std::vector<TaskChunk> list(chunks, chunks + count);
    return QueueBeforeStart(
        handle, [list = std::move(list)](Task& task) mutable { task.SetChunks(std::move(list)); });
}

// Checked and queued under one lock: a StartTask from another thread cannot
// slip in between, so what is set always precedes the start.
std::int32_t Engine::QueueBeforeStart(std::uint32_t handle,
                                      const std::function<TaskWork(const HandleEntry&)>& make) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        const auto entry = m_handles.find(handle);
        if (!m_running || m_stopping || entry == m_handles.end() || entry->second.started) {
            return 0;
        }
        TaskWork work = make(entry->second);
        if (!work) {
            return 0;
        }
        m_commands.push_back([this, handle, work = std::move(work)]() mutable {
            if (auto it = m_tasks.find(handle); it != m_tasks.end()) {
                work(*it->second);
            }
        });
        wake = NeedsWake();
    }
    if (wake) curl_multi_wakeup(m_context.multi);
    return 1;
}

std::int32_t Engine::QueueBeforeStart(std::uint32_t handle, TaskWork work) {
    return QueueBeforeStart(handle, [&work](const HandleEntry&) { return std::move(work); });
}

std::int32_t Engine::TuneTask(std::uint32_t handle, std::int32_t maxConnections,
                              std::int32_t timeoutSeconds) {
    return PostToTask(handle, [maxConnections, timeoutSeconds](
                                  Task& task) { task.Tune(maxConnections, timeoutSeconds); })
               ? 1
               : 0;
}

std::int32_t Engine::SetSpeedLimit(std::uint32_t scope, std::uint32_t kilobytesPerSecond) {
    if (scope != kGlobalScope) {
        return 0;
    }
    const std::uint64_t bytesPerSecond = std::uint64_t{kilobytesPerSecond} * 1024;
    return Post(
               [this, bytesPerSecond] { m_context.limiter.SetLimit(bytesPerSecond, Clock::now()); })
               ? 1
               : 0;
}

std::int32_t Engine::SetProxy(std::int32_t kind, const char* host, std::uint16_t port,
                              const char* user, const char* password, const char* domain) {
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    ProxyRoute route{kind, text(host), port, text(user), text(password), text(domain)};
    return Post([this, route = std::move(route)] { m_context.proxy = route; }) ? 1 : 0;
}

std::int32_t Engine::SetBackgroundMode(std::int32_t on) {
    if (on != 0 && on != 1) {
        return 0;
    }
    return Post([this, on] {
        if (m_context.background == (on == 1)) {
            return;
        }
        m_context.background = on == 1;
        m_context.backgroundUsed = m_context.backgroundUsed || m_context.background;
        for (auto& entry : m_tasks) {
            entry.second->OnBackgroundChanged();
        }
    })
               ? 1
               : 0;
}

std::int32_t Engine::RemoveTask(std::uint32_t handle) {
    {
        std::lock_guard lock(m_mutex);
        if (m_handles.erase(handle) == 0) {
            return 0;
        }
    }
    // Silenced at once: nothing of this task reaches the program after we return.
    m_notifier.Close(handle);
    Post([this, handle] {
        if (auto it = m_tasks.find(handle); it != m_tasks.end()) {
            it->second->Remove();
            m_tasks.erase(it);
        }
    });
    return 1;
}

void Engine::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) {
            return;
        }
        m_stopping = true;
    }
    curl_multi_wakeup(m_context.multi);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_disk.reset();  // finishes the pending flushes and resume records
    curl_multi_cleanup(m_context.multi);
    m_context.multi = nullptr;
    curl_slist_free_all(m_context.requestHeaders);
    m_context.requestHeaders = nullptr;
    curl_global_cleanup();
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_handles) {
        m_notifier.Close(entry.first);
    }
    m_handles.clear();
    m_commands.clear();
    m_running = false;
}

void Engine::Release() { delete this; }

bool Engine::Post(Command command) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_stopping) {
            return false;
        }
        m_commands.push_back(std::move(command));
        wake = NeedsWake();
    }
    if (wake) curl_multi_wakeup(m_context.multi);
    return true;
}

bool Engine::NeedsWake() {
    const bool wake = !m_wakeSent;
    m_wakeSent = true;
    return wake;
}

bool Engine::PostToTask(std::uint32_t handle, std::function<void(Task&)> work) {
    {
        std::lock_guard lock(m_mutex);
        if (m_handles.count(handle) == 0) {
            return false;
        }
    }
    return Post([this, handle, work = std::move(work)] {
        if (auto it = m_tasks.find(handle); it != m_tasks.end()) {
            work(*it->second);
        }
    });
}

void Engine::Run() {
    for (;;) {
        RunCommands();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                break;
            }
        }
        int running = 0;
        curl_multi_perform(m_context.multi, &running);
        CollectFinishedTransfers();
        ResumePausedTransfers();
        TickTasks();
        curl_multi_poll(m_context.multi, nullptr, 0, PollTimeoutMs(), nullptr);
    }
    RunCommands();
    for (auto& entry : m_tasks) {
        entry.second->Remove();
    }
    m_tasks.clear();
}

void Engine::RunCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
        m_wakeSent = false;  // what comes from now on needs a wake-up of its own
    }
    for (Command& command : commands) {
        command();
    }
}

void Engine::CollectFinishedTransfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_context.multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Connection* connection = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &connection);
        const CURLcode result = message->data.result;
        if (connection != nullptr) {
            connection->task.OnTransferDone(*connection, result);
        }
    }
}

void Engine::ResumePausedTransfers() {
    if (m_context.paused.empty()) {
        return;
    }
    const bool mayReceive = m_context.limiter.MayReceive(Clock::now());
    std::vector<Connection*> paused;
    for (Connection* connection : m_context.paused) {
        // A connection whose whole answer has arrived is read out in debt.
        if (mayReceive ||
            RestOfAnswerArrived(*connection, connection->heldBytes, m_context.limiter.Rate())) {
            paused.push_back(connection);
        }
    }
    for (Connection* connection : paused) {
        m_context.paused.erase(connection);
    }
    // Longest paused first: the first resumed may take what the limiter
    // allows and pause the others again. In the set's order (by address) one
    // connection starved for seconds while the others took every byte, and
    // the file's end waited for it.
    std::sort(paused.begin(), paused.end(),
              [](const Connection* a, const Connection* b) { return a->pausedAt < b->pausedAt; });
    for (Connection* connection : paused) {
        connection->lastActivity = Clock::now();
        // May deliver the held data at once, and may pause the transfer again.
        curl_easy_pause(connection->easy, CURLPAUSE_CONT);
    }
}

void Engine::TickTasks() {
    const Clock::time_point now = Clock::now();
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        it->second->Tick(now);
        if (!it->second->Finished()) {
            ++it;
            continue;
        }
        // A finished task keeps its handle (the program removes it) but no resources.
        {
            std::lock_guard lock(m_mutex);
            if (auto entry = m_handles.find(it->first); entry != m_handles.end()) {
                entry->second.path.clear();
            }
        }
        it = m_tasks.erase(it);
    }
}

int Engine::PollTimeoutMs() {
    if (m_context.paused.empty()) {
        return kIdlePollMs;
    }
    const auto wait = m_context.limiter.Wait(Clock::now());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, kIdlePollMs));
}

}  // namespace nimbradl
