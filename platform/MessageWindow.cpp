#include "platform/MessageWindow.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

struct Window {
    std::uintptr_t id = 0;
    std::string name;
    MessageHandler handler;
    std::map<UINT_PTR, guint> timers;  // timer id -> GLib source id
};

struct QueuedMessage {
    std::uintptr_t window = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    ReclaimFunction reclaim = nullptr;
    // Set for a SendMessage from another thread: the result goes back here.
    std::shared_ptr<std::promise<LRESULT>> reply;
};

struct TimerTag {
    std::uintptr_t window;
    UINT_PTR timer;
};

class WindowRegistry {
public:
    static WindowRegistry& Instance() {
        static auto* registry = new WindowRegistry;  // lives as long as the process
        return *registry;
    }

    std::shared_mutex windowsLock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::uintptr_t nextId = 0x1000;
    std::atomic<std::uint64_t> generation{0};  // bumped whenever a window is destroyed

    std::mutex queueLock;
    std::deque<QueuedMessage> queue;
    // Messages taken from `queue` in one go, served one at a time on the UI
    // thread; a nested loop started by a handler goes on from here.
    std::deque<QueuedMessage> batch;
    // True while the UI thread is taking messages and will look at the queue
    // again before it sleeps (guarded by queueLock).
    bool uiDraining = false;

    std::atomic<std::thread::id> uiThread{};
    std::vector<GMainLoop*> loops;  // running loops, innermost last (UI thread only)
    int quitCode = 0;

    GSource* postSource = nullptr;

    std::shared_ptr<Window> Find(std::uintptr_t id) {
        std::shared_lock lock(windowsLock);
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second;
    }

private:
    WindowRegistry();
};

GMainContext* UiContext() { return g_main_context_default(); }

std::uintptr_t IdOf(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
HWND HandleOf(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

LRESULT Deliver(const std::shared_ptr<Window>& window, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool handled = true;
    return window->handler ? window->handler(msg, wParam, lParam, handled) : 0;
}

// The window the last queued message went to: bursts go to one window, and
// the registry's generation says when a destroyed window makes it stale.
struct LastTarget {
    std::uintptr_t id = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<Window> window;
};

std::shared_ptr<Window> FindForDelivery(std::uintptr_t id) {
    static thread_local LastTarget last;
    auto& registry = WindowRegistry::Instance();
    const std::uint64_t generation = registry.generation.load(std::memory_order_acquire);
    if (last.window && last.id == id && last.generation == generation) return last.window;
    last = {id, generation, registry.Find(id)};
    return last.window;
}

void DeliverQueued(QueuedMessage& message) {
    auto window = FindForDelivery(message.window);
    if (!window) {
        if (message.reclaim) message.reclaim(message.msg, message.wParam, message.lParam);
        if (message.reply) message.reply->set_value(0);
        return;
    }
    LRESULT result = Deliver(window, message.msg, message.wParam, message.lParam);
    if (message.reply) message.reply->set_value(result);
}

// The post queue as a GLib source: ready whenever the queue holds something.
gboolean PostSourcePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    auto& registry = WindowRegistry::Instance();
    if (!registry.batch.empty()) return TRUE;
    std::lock_guard lock(registry.queueLock);
    return !registry.queue.empty();
}

gboolean PostSourceCheck(GSource* source) {
    gint unused = 0;
    return PostSourcePrepare(source, &unused);
}

// Takes the next message, from the batch or a fresh swap of the queue.
// Returns false when the queue is empty; posters wake the loop again from
// then on. (No spinning: an idle loop sleeps in poll.)
bool NextMessage(WindowRegistry& registry, QueuedMessage& message) {
    if (registry.batch.empty()) {
        std::unique_lock lock(registry.queueLock);
        registry.batch.swap(registry.queue);
        if (registry.batch.empty()) {
            registry.uiDraining = false;
            return false;
        }
    }
    message = std::move(registry.batch.front());
    registry.batch.pop_front();
    return true;
}

gboolean PostSourceDispatch(GSource*, GSourceFunc, gpointer) {
    auto& registry = WindowRegistry::Instance();
    {
        std::lock_guard lock(registry.queueLock);
        registry.uiDraining = true;
    }
    // The cap lets timers and drawing run between long bursts.
    QueuedMessage message;
    int served = 0;
    for (; served < 4096 && NextMessage(registry, message); ++served) DeliverQueued(message);
    if (served == 4096) {
        std::lock_guard lock(registry.queueLock);
        registry.uiDraining = false;
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kPostSourceFuncs = {PostSourcePrepare, PostSourceCheck, PostSourceDispatch,
                                 nullptr,           nullptr,         nullptr};

WindowRegistry::WindowRegistry() {
    postSource = g_source_new(&kPostSourceFuncs, sizeof(GSource));
    g_source_set_priority(postSource, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(postSource, TRUE);
    g_source_attach(postSource, UiContext());
}

void Enqueue(QueuedMessage message) {
    auto& registry = WindowRegistry::Instance();
    bool wake = false;
    {
        std::lock_guard lock(registry.queueLock);
        wake = registry.queue.empty() && !registry.uiDraining;
        registry.queue.push_back(std::move(message));
    }
    if (wake) g_main_context_wakeup(UiContext());
}

gboolean OnTimer(gpointer data) {
    const auto* tag = static_cast<const TimerTag*>(data);
    if (auto window = WindowRegistry::Instance().Find(tag->window)) {
        Deliver(window, WM_TIMER, tag->timer, 0);
    }
    return G_SOURCE_CONTINUE;
}

void DeleteTimerTag(gpointer data) { delete static_cast<TimerTag*>(data); }

void RemoveSource(guint sourceId) {
    if (GSource* source = g_main_context_find_source_by_id(UiContext(), sourceId)) {
        g_source_destroy(source);
    }
}

}  // namespace

HWND CreateMessageWindow(MessageHandler handler, std::string name) {
    auto& registry = WindowRegistry::Instance();
    auto window = std::make_shared<Window>();
    window->handler = std::move(handler);
    window->name = std::move(name);
    std::unique_lock lock(registry.windowsLock);
    window->id = registry.nextId++;
    registry.windows.emplace(window->id, window);
    return HandleOf(window->id);
}

bool DestroyWindow(HWND hwnd) {
    auto& registry = WindowRegistry::Instance();
    std::shared_ptr<Window> window;
    {
        std::unique_lock lock(registry.windowsLock);
        auto it = registry.windows.find(IdOf(hwnd));
        if (it == registry.windows.end()) return false;
        window = it->second;
        registry.windows.erase(it);
        registry.generation.fetch_add(1, std::memory_order_acq_rel);
        for (const auto& [timer, source] : window->timers) RemoveSource(source);
        window->timers.clear();
    }
    // Free what waits for this window now rather than when the loop next runs.
    std::deque<QueuedMessage> orphans;
    {
        std::lock_guard lock(registry.queueLock);
        std::erase_if(registry.queue, [&](QueuedMessage& m) {
            if (m.window != window->id) return false;
            orphans.push_back(std::move(m));
            return true;
        });
    }
    for (auto& message : orphans) DeliverQueued(message);
    return true;
}

bool IsWindow(HWND hwnd) {
    auto& registry = WindowRegistry::Instance();
    std::shared_lock lock(registry.windowsLock);
    return registry.windows.count(IdOf(hwnd)) > 0;
}

std::string GetWindowName(HWND hwnd) {
    auto window = WindowRegistry::Instance().Find(IdOf(hwnd));
    return window ? window->name : std::string{};
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ReclaimFunction reclaim) {
    if (!IsWindow(hwnd)) return false;
    Enqueue(QueuedMessage{IdOf(hwnd), msg, wParam, lParam, reclaim, nullptr});
    return true;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto window = WindowRegistry::Instance().Find(IdOf(hwnd));
    if (!window) return 0;
    if (IsUiThread() || WindowRegistry::Instance().uiThread.load() == std::thread::id{}) {
        return Deliver(window, msg, wParam, lParam);
    }
    auto reply = std::make_shared<std::promise<LRESULT>>();
    auto result = reply->get_future();
    Enqueue(QueuedMessage{IdOf(hwnd), msg, wParam, lParam, nullptr, reply});
    return result.get();
}

bool SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto& registry = WindowRegistry::Instance();
    std::unique_lock lock(registry.windowsLock);
    auto it = registry.windows.find(IdOf(hwnd));
    if (it == registry.windows.end()) return false;
    auto& timers = it->second->timers;
    if (auto old = timers.find(id); old != timers.end()) {
        RemoveSource(old->second);
        timers.erase(old);
    }
    GSource* source = g_timeout_source_new(elapseMs);
    g_source_set_callback(source, OnTimer, new TimerTag{IdOf(hwnd), id}, DeleteTimerTag);
    timers[id] = g_source_attach(source, UiContext());
    g_source_unref(source);
    return true;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    auto& registry = WindowRegistry::Instance();
    std::unique_lock lock(registry.windowsLock);
    auto it = registry.windows.find(IdOf(hwnd));
    if (it == registry.windows.end()) return false;
    auto timer = it->second->timers.find(id);
    if (timer == it->second->timers.end()) return false;
    RemoveSource(timer->second);
    it->second->timers.erase(timer);
    return true;
}

void AttachUiThread() { WindowRegistry::Instance().uiThread = std::this_thread::get_id(); }

bool IsUiThread() {
    return WindowRegistry::Instance().uiThread.load() == std::this_thread::get_id();
}

bool IsUiThreadOrNone() {
    const std::thread::id ui = WindowRegistry::Instance().uiThread.load();
    return ui == std::thread::id{} || ui == std::this_thread::get_id();
}

int RunMessageLoop() {
    auto& registry = WindowRegistry::Instance();
    AttachUiThread();
    GMainLoop* loop = g_main_loop_new(UiContext(), FALSE);
    registry.loops.push_back(loop);
    registry.quitCode = 0;
    g_main_loop_run(loop);
    registry.loops.pop_back();
    g_main_loop_unref(loop);
    return registry.quitCode;
}

void PostQuitMessage(int exitCode) {
    auto& registry = WindowRegistry::Instance();
    registry.quitCode = exitCode;
    if (!registry.loops.empty()) g_main_loop_quit(registry.loops.back());
}

bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    AttachUiThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A short heartbeat keeps the blocking iteration from outliving the deadline.
    guint heartbeat = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(UiContext(), TRUE);
    }
    RemoveSource(heartbeat);
    return done();
}

void PumpPendingMessages() {
    AttachUiThread();
    while (g_main_context_iteration(UiContext(), FALSE)) {
    }
}

void ServeQueuedMessages(HWND hwnd) {
    auto& registry = WindowRegistry::Instance();
    const std::uintptr_t id = IdOf(hwnd);
    std::deque<QueuedMessage> mine;
    auto takeMine = [&](std::deque<QueuedMessage>& from) {
        for (auto it = from.begin(); it != from.end();) {
            if (it->window != id) {
                ++it;
                continue;
            }
            mine.push_back(std::move(*it));
            it = from.erase(it);
        }
    };
    takeMine(registry.batch);  // the UI thread's own: posted before the queue
    {
        std::lock_guard lock(registry.queueLock);
        takeMine(registry.queue);
    }
    for (auto& message : mine) DeliverQueued(message);
}

void ShutdownMessageWindows() {
    auto& registry = WindowRegistry::Instance();
    std::vector<std::uintptr_t> ids;
    {
        std::shared_lock lock(registry.windowsLock);
        for (const auto& [id, window] : registry.windows) ids.push_back(id);
    }
    for (auto id : ids) DestroyWindow(HandleOf(id));
    std::deque<QueuedMessage> rest;
    rest.swap(registry.batch);
    {
        std::lock_guard lock(registry.queueLock);
        for (auto& message : registry.queue) rest.push_back(std::move(message));
        registry.queue.clear();
    }
    for (auto& message : rest) DeliverQueued(message);
}

}  // namespace platform
