// The engine object handed out by NimbraDLCreateEngine. Calls come from any
// thread (the program's UI thread in practice) and are queued to the network
// thread, which owns every task; disk work runs on the disk thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "DiskWorker.h"
#include "Notifier.h"
#include "Task.h"
#include "nimbradl/NimbraEngine.h"

namespace nimbradl {

class Engine final : public NimbraEngine {
public:
    Engine() = default;
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::int32_t Setup(std::int32_t version) override;
    void RegisterCallback(NimbraEngineCallback* callback) override;
    std::int32_t Initialize(const void* block, std::size_t size) override;
    void SetMode(std::int32_t mode) override;
    std::uint32_t CreateTask(const char* url, const char* savePath, std::int32_t source,
                             const char* referer, std::int32_t options) override;
    std::int32_t StartTask(std::uint32_t handle) override;
    std::int32_t TuneTask(std::uint32_t handle, std::int32_t maxConnections,
                          std::int32_t timeoutSeconds) override;
    std::int32_t SetSpeedLimit(std::uint32_t scope, std::uint32_t kilobytesPerSecond) override;
    std::int32_t RemoveTask(std::uint32_t handle) override;
    void Stop() override;
    void Release() override;
    std::int32_t ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) override;
    std::int32_t SetProxy(std::int32_t kind, const char* host, std::uint16_t port, const char* user,
                          const char* password, const char* domain) override;
    std::int32_t SetTaskFolder(std::uint32_t handle, const char* folder) override;
    std::int32_t PresetTask(std::uint32_t handle, const std::uint64_t* ranges,
                            std::uint32_t count) override;
    std::int32_t SetTaskFallback(std::uint32_t handle, const char* url) override;
    std::int32_t SetBackgroundMode(std::int32_t on) override;
    std::int32_t SetTaskChunks(std::uint32_t handle, const TaskChunk* chunks,
                               std::uint32_t count) override;

private:
    using Command = std::function<void()>;

    // Queues `command` for the network thread; false when the engine is not running.
    bool Post(Command command);
    bool PostToTask(std::uint32_t handle, std::function<void(Task&)> work);
    struct HandleEntry;
    using TaskWork = std::function<void(Task&)>;
    // Queues work for a task that has not started yet (`make` builds it from
    // the task's entry, or refuses with an empty one); 0 when the handle is
    // unknown or started, or the engine stops.
    std::int32_t QueueBeforeStart(std::uint32_t handle,
                                  const std::function<TaskWork(const HandleEntry&)>& make);
    std::int32_t QueueBeforeStart(std::uint32_t handle, TaskWork work);
    void Run();
    void RunCommands();
    // Under m_mutex, with a command just queued: whether the caller must
    // wake the network thread once the lock is released.
    bool NeedsWake();
    void CollectFinishedTransfers();
    void ResumePausedTransfers();
    void TickTasks();
    int PollTimeoutMs();

    std::mutex m_mutex;  // guards the queue and the handle table
    std::deque<Command> m_commands;
    // A wake-up is on its way and the queue has not been taken since: the
    // commands queued meanwhile ride on it (one wake-up per burst of calls).
    bool m_wakeSent = false;
    struct HandleEntry {
        // The save path while the task may still write its partial file (empty
        // once it finished: another task may then take the path).
        std::string path;
        bool started = false;
    };
    std::unordered_map<std::uint32_t, HandleEntry> m_handles;
    std::uint32_t m_nextHandle = 1;
    bool m_running = false;
    bool m_stopping = false;

    Notifier m_notifier;
    std::unique_ptr<DiskWorker> m_disk;
    EngineContext m_context;
    std::unordered_map<std::uint32_t, std::unique_ptr<Task>> m_tasks;  // network thread only
    std::thread m_thread;
};

}  // namespace nimbradl
