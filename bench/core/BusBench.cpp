// Throughput and latency of the bus, each beside a minimal baseline in the
// same run:
//  1. a publisher thread -> hub -> module workers (1 and 5 subscribers), one
//     burst of events; baseline: a mutex + deque + condition variable queue per
//     consumer carrying the same shared_ptr, no cloning;
//  2. a worker posting payloads to the UI loop (message window, 6126-style
//     clone in WPARAM): a burst for events/s, then one at a time on an idle
//     loop for p50/p99 latency; baseline: the same over mutex+deque+cv.
//
//   bench_core_bus [burst=1000000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/ModuleBase.h"
#include "core/PayloadMessage.h"
#include "platform/MessageWindow.h"

namespace {

using namespace ferrovane;
using Clock = std::chrono::steady_clock;
constexpr std::int32_t kBenchEvent = ev::kDownloadProgress;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class CountingModule : public CModuleBase<CountingModule> {
public:
    void Start() override {
        StartThread();
        Handle(kBenchEvent, &CountingModule::OnCount);
    }
    ~CountingModule() override {
        Stop();
        StopThread();
    }
    void OnCount(const std::shared_ptr<CBasicCallBackInfo>&) {
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> count{0};
};

// The baseline consumer: mutex + deque + condition variable, no cloning.
class BaselineQueue {
public:
    explicit BaselineQueue() : m_thread([this] { Run(); }) {}
    ~BaselineQueue() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    void Push(std::shared_ptr<CBasicCallBackInfo> item) {
        {
            std::lock_guard lock(m_lock);
            m_items.push_back(std::move(item));
        }
        m_cv.notify_one();
    }
    std::atomic<long> count{0};
    std::function<void(const CBasicCallBackInfo&)> onItem;

private:
    void Run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_items.empty(); });
            if (m_items.empty() && m_stop) return;
            auto item = std::move(m_items.front());
            m_items.pop_front();
            lock.unlock();
            if (onItem) onItem(*item);
            count.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<CBasicCallBackInfo>> m_items;
    bool m_stop = false;
    std::thread m_thread;
};

template <typename Counter>
void WaitForCount(const std::vector<Counter*>& counters, long target) {
    for (auto* c : counters) {
        while (c->count.load(std::memory_order_relaxed) < target) std::this_thread::yield();
    }
}

double HubEventsPerSecond(int subscribers, long burst) {
    std::vector<std::unique_ptr<CountingModule>> modules;
    std::vector<CountingModule*> counters;
    for (int i = 0; i < subscribers; ++i) {
        modules.push_back(std::make_unique<CountingModule>());
        modules.back()->Start();
        counters.push_back(modules.back().get());
    }
    auto payload = MakeRawEvent(kBenchEvent);
    const auto start = Clock::now();
    std::thread publisher([&] {
        for (long i = 0; i < burst; ++i) CEventHub::Instance().Publish(payload);
    });
    publisher.join();
    WaitForCount(counters, burst);
    return double(burst) / Seconds(Clock::now() - start);
}

double BaselineEventsPerSecond(int consumers, long burst) {
    std::vector<std::unique_ptr<BaselineQueue>> queues;
    std::vector<BaselineQueue*> counters;
    for (int i = 0; i < consumers; ++i) {
        queues.push_back(std::make_unique<BaselineQueue>());
        counters.push_back(queues.back().get());
    }
    auto payload = MakeRawEvent(kBenchEvent);
    const auto start = Clock::now();
    std::thread publisher([&] {
        for (long i = 0; i < burst; ++i) {
            for (auto* q : counters) q->Push(payload);
        }
    });
    publisher.join();
    WaitForCount(counters, burst);
    return double(burst) / Seconds(Clock::now() - start);
}

struct UiResult {
    double eventsPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
};

// Carries the send time in value fields so the receiver can measure latency.
std::shared_ptr<CBasicCallBackInfo> Stamped() {
    auto payload = MakeRawEvent(kBenchEvent);
    const auto now = Clock::now().time_since_epoch().count();
    payload->value1 = static_cast<std::int32_t>(now >> 32);
    payload->value2 = static_cast<std::int32_t>(now & 0xFFFFFFFF);
    return payload;
}

double LatencyUs(const CBasicCallBackInfo& payload) {
    const auto sent = (std::int64_t(payload.value1) << 32) | std::uint32_t(payload.value2);
    return double(Clock::now().time_since_epoch().count() - sent) / 1000.0;
}

void Percentiles(std::vector<double>& samples, UiResult& result) {
    std::sort(samples.begin(), samples.end());
    result.p50us = samples[samples.size() / 2];
    result.p99us = samples[samples.size() * 99 / 100];
}

constexpr int kLatencySamples = 2000;

UiResult PostToUiLoop(long burst) {
    UiResult result;
    long handled = 0;
    std::vector<double> latencies;
    bool measuring = false;
    platform::HWND window = platform::CreateMessageWindow(
        [&](platform::UINT, platform::WPARAM wParam, platform::LPARAM, bool&) {
            auto payload = TakePayload(wParam);
            if (measuring) latencies.push_back(LatencyUs(*payload));
            ++handled;
            return platform::LRESULT{0};
        });
    auto payload = MakeRawEvent(kBenchEvent);
    auto start = Clock::now();
    std::thread worker([&] {
        for (long i = 0; i < burst; ++i) PostPayload(window, msg::kDispatchToUi, payload);
    });
    platform::PumpMessagesUntil([&] { return handled == burst; }, std::chrono::minutes(2));
    worker.join();
    result.eventsPerSecond = double(burst) / Seconds(Clock::now() - start);

    measuring = true;
    handled = 0;
    std::atomic<bool> done{false};
    std::thread idlePoster([&] {
        for (int i = 0; i < kLatencySamples; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            PostPayload(window, msg::kDispatchToUi, Stamped());
        }
        done = true;
    });
    platform::PumpMessagesUntil([&] { return done && handled == kLatencySamples; },
                                std::chrono::minutes(1));
    idlePoster.join();
    Percentiles(latencies, result);
    platform::DestroyWindow(window);
    return result;
}

UiResult PostToBaseline(long burst) {
    UiResult result;
    std::vector<double> latencies;
    std::atomic<bool> measuring{false};
    auto queue = std::make_unique<BaselineQueue>();
    queue->onItem = [&](const CBasicCallBackInfo& item) {
        if (measuring) latencies.push_back(LatencyUs(item));
    };
    auto payload = MakeRawEvent(kBenchEvent);
    auto start = Clock::now();
    for (long i = 0; i < burst; ++i) queue->Push(payload);
    WaitForCount(std::vector<BaselineQueue*>{queue.get()}, burst);
    result.eventsPerSecond = double(burst) / Seconds(Clock::now() - start);

    measuring = true;
    for (int i = 0; i < kLatencySamples; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        queue->Push(Stamped());
    }
    WaitForCount(std::vector<BaselineQueue*>{queue.get()}, burst + kLatencySamples);
    queue.reset();
    Percentiles(latencies, result);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const long burst = argc > 1 ? std::atol(argv[1]) : 1000000;
    // One part alone, for a profiler: "hub" (one subscriber) or "ui", no baseline.
    if (argc > 2 && std::string(argv[2]) == "hub") {
        std::printf("hub, 1 subscriber: %.0f ev/s\n", HubEventsPerSecond(1, burst));
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "ui") {
        platform::AttachUiThread();
        std::printf("worker -> UI loop: %.0f ev/s\n", PostToUiLoop(burst).eventsPerSecond);
        return 0;
    }
    platform::AttachUiThread();
    std::printf("burst of %ld events, %u cores\n\n", burst, std::thread::hardware_concurrency());
    std::printf("%-34s %14s %14s %7s\n", "publisher -> module workers", "hub ev/s", "baseline ev/s",
                "ratio");
    for (int subscribers : {1, 5}) {
        const double hub = HubEventsPerSecond(subscribers, burst);
        const double base = BaselineEventsPerSecond(subscribers, burst);
        std::printf("%-34s %14.0f %14.0f %7.2f\n",
                    (std::to_string(subscribers) + " subscriber(s)").c_str(), hub, base,
                    hub / base);
    }
    const UiResult ui = PostToUiLoop(burst);
    const UiResult base = PostToBaseline(burst);
    std::printf("\n%-34s %14s %14s %7s\n", "worker -> UI loop", "UI loop", "baseline", "ratio");
    std::printf("%-34s %14.0f %14.0f %7.2f\n", "burst, events/s", ui.eventsPerSecond,
                base.eventsPerSecond, ui.eventsPerSecond / base.eventsPerSecond);
    std::printf("%-34s %14.1f %14.1f\n", "idle latency p50, us", ui.p50us, base.p50us);
    std::printf("%-34s %14.1f %14.1f\n", "idle latency p99, us", ui.p99us, base.p99us);
    return 0;
}
