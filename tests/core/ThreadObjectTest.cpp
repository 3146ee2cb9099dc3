#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/EventIds.h"
#include "core/ModuleBase.h"
#include "core/ThreadObject.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

using namespace std::chrono_literals;

// A module that records, on its worker, what it handled and on which thread.
class RecordingModule : public CModuleBase<RecordingModule> {
public:
    void Start() override {
        StartThread();
        Handle(ev::kDownloadProgress, &RecordingModule::OnRecord);
        Handle(ev::kDownloadPause, &RecordingModule::OnRecord);
        Handle(ev::kDownloadContinue, &RecordingModule::OnRepublish);
    }
    ~RecordingModule() override {
        Stop();
        StopThread();
    }

    void OnRecord(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        if (onRecord) onRecord(payload);
        Add("event " + std::to_string(payload->value1));
    }
    // Publishes an id this module subscribes itself.
    void OnRepublish(const std::shared_ptr<CBasicCallBackInfo>&) {
        Add("republish begin");
        auto next = MakeRawEvent(ev::kDownloadPause);
        next->value1 = 99;
        CEventHub::Instance().Publish(next);
        Add("republish end");
    }

    void Add(std::string entry) {
        {
            std::lock_guard lock(m_lock);
            m_log.push_back(std::move(entry));
            m_threads.push_back(std::this_thread::get_id());
        }
        m_added.Notify();
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(m_lock);
        return m_log;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(m_lock);
        return m_threads;
    }
    bool WaitForEntries(std::size_t count) {
        return m_added.WaitUntil([&] { return Log().size() >= count; });
    }

    std::function<void(const std::shared_ptr<CBasicCallBackInfo>&)> onRecord;

private:
    std::mutex m_lock;
    testing::Signal m_added;
    std::vector<std::string> m_log;
    std::vector<std::thread::id> m_threads;
};

std::shared_ptr<CBasicCallBackInfo> Numbered(std::int32_t id, int n) {
    auto payload = MakeRawEvent(id);
    payload->value1 = n;
    return payload;
}

TEST(ThreadObject, ABurstOfEventsRunsInOrderOnOneWorkerThread) {
    RecordingModule module;
    module.Start();
    for (int i = 0; i < 10; ++i) CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, i));
    ASSERT_TRUE(module.WaitForEntries(10));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("event " + std::to_string(i));
    EXPECT_EQ(module.Log(), expected);
    for (auto id : module.Threads()) {
        EXPECT_EQ(id, module.WorkerThreadId());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(ThreadObject, DelayedWorkWaitsItsTurnAndTheWorkerServesOthersMeanwhile) {
    RecordingModule module;
    module.Start();
    auto add = [&](std::string entry) {
        return THREADEVENT{
            nullptr, [&module, entry](std::shared_ptr<CBasicCallBackInfo>) { module.Add(entry); }};
    };
    // Delays long enough that a loaded (sanitized) run keeps the order.
    const auto posted = std::chrono::steady_clock::now();
    module.PostWorkAfter(add("later"), 600ms);
    module.PostWorkAfter(add("soon"), 300ms);
    module.PostWork(add("now"));
    ASSERT_TRUE(module.WaitForEntries(3));
    EXPECT_GE(std::chrono::steady_clock::now() - posted, 600ms);
    EXPECT_EQ(module.Log(), (std::vector<std::string>{"now", "soon", "later"}));
}

TEST(ThreadObject, AnOrderlyStopRunsDelayedWorkAtOnceInsteadOfDroppingIt) {
    RecordingModule module;
    module.Start();
    module.PostWorkAfter(
        {nullptr, [&](std::shared_ptr<CBasicCallBackInfo>) { module.Add("saved"); }}, 1h);
    const auto stopping = std::chrono::steady_clock::now();
    module.StopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "the stop waited for the delay";
    EXPECT_EQ(module.Log(), std::vector<std::string>{"saved"});
}

// Long work on the worker (an index's transfer) watches StopAsked: a stop
// ends it at once instead of waiting for its own deadline, and a new start
// begins without the old stop.
TEST(ThreadObject, LongWorkGivesUpWhenAStopIsAsked) {
    RecordingModule module;
    for (int round = 0; round < 2; ++round) {
        module.StartThread();
        std::promise<void> working;
        module.PostWork({nullptr, [&](std::shared_ptr<CBasicCallBackInfo>) {
                             working.set_value();
                             const auto deadline = std::chrono::steady_clock::now() + 1h;
                             while (!module.StopAsked() &&
                                    std::chrono::steady_clock::now() < deadline)
                                 std::this_thread::sleep_for(1ms);
                             module.Add(module.StopAsked() ? "given up" : "deadline");
                         }});
        working.get_future().wait();
        EXPECT_FALSE(module.StopAsked()) << "round " << round;
        const auto stopping = std::chrono::steady_clock::now();
        module.StopThread();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
    }
    EXPECT_EQ(module.Log(), (std::vector<std::string>{"given up", "given up"}));
}

TEST(ThreadObject, WorkPostedDuringAnEventDrainRunsBeforeTheEventsStillQueued) {
    RecordingModule module;
    std::promise<void> release, draining;
    auto released = release.get_future().share();
    module.onRecord = [&](const std::shared_ptr<CBasicCallBackInfo>& payload) {
        if (payload->value1 != 0) return;
        // Hold the drain until the next events are queued behind this one.
        draining.set_value();
        released.wait();
        module.PostWork(
            {nullptr, [&](std::shared_ptr<CBasicCallBackInfo>) { module.Add("work"); }});
    };
    module.Start();
    CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, 0));
    ASSERT_EQ(draining.get_future().wait_for(testing::kAwaitDeadline), std::future_status::ready);
    CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, 1));
    CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, 2));
    release.set_value();
    ASSERT_TRUE(module.WaitForEntries(4));
    EXPECT_EQ(module.Log(), (std::vector<std::string>{"event 0", "work", "event 1", "event 2"}));
}

TEST(ThreadObject, WorkQueuedWithEventsRunsFirst) {
    RecordingModule module;
    // Queue both before the worker exists, so one wake-up finds both queues full.
    module.OnEvent(Numbered(ev::kDownloadProgress, 1));
    module.PostWork({nullptr, [&](std::shared_ptr<CBasicCallBackInfo>) { module.Add("work"); }});
    module.Start();
    module.PostWork({nullptr, [](std::shared_ptr<CBasicCallBackInfo>) {}});  // the wake-up
    ASSERT_TRUE(module.WaitForEntries(2));
    EXPECT_EQ(module.Log(), (std::vector<std::string>{"work", "event 1"}));
}

TEST(ThreadObject, PublishingOwnIdFromAHandlerIsHandledLaterNotReentrantly) {
    RecordingModule module;
    module.Start();
    CEventHub::Instance().Publish(MakeRawEvent(ev::kDownloadContinue));
    ASSERT_TRUE(module.WaitForEntries(3));
    EXPECT_EQ(module.Log(),
              (std::vector<std::string>{"republish begin", "republish end", "event 99"}));
}

TEST(ThreadObject, PublishExceptSelfIsNotReceivedButPublishIs) {
    RecordingModule module;
    module.Start();
    CEventHub::Instance().PublishExcept(module.Self(), Numbered(ev::kDownloadProgress, 1));
    CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, 2));
    // One queue in publishing order: had the first been received, it would
    // be in the log before the second.
    ASSERT_TRUE(module.WaitForEntries(1));
    EXPECT_EQ(module.Log(), std::vector<std::string>{"event 2"});
}

TEST(ThreadObject, EachSubscriberWorksOnItsOwnClone) {
    RecordingModule first, second;
    std::vector<CBasicCallBackInfo*> seen(2);
    first.onRecord = [&](const auto& p) { seen[0] = p.get(); };
    second.onRecord = [&](const auto& p) { seen[1] = p.get(); };
    first.Start();
    second.Start();
    auto payload = Numbered(ev::kDownloadProgress, 5);
    CEventHub::Instance().Publish(payload);
    ASSERT_TRUE(first.WaitForEntries(1));
    ASSERT_TRUE(second.WaitForEntries(1));
    EXPECT_NE(seen[0], payload.get());
    EXPECT_NE(seen[1], payload.get());
    EXPECT_NE(seen[0], seen[1]);
}

TEST(ThreadObject, StopUnsubscribesAndStopThreadJoins) {
    RecordingModule module;
    module.Start();
    module.Stop();
    EXPECT_FALSE(CEventHub::Instance().IsSubscribed(ev::kDownloadProgress, module.Self()));
    CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, 1));
    module.StopThread();
    EXPECT_FALSE(module.IsRunning());
    module.StopThread();  // twice is fine
    EXPECT_TRUE(module.Log().empty());
}

TEST(ThreadObject, StopThreadServesWhatWasQueuedBeforeIt) {
    RecordingModule module;
    std::promise<void> release;
    auto released = release.get_future().share();
    module.onRecord = [&](const std::shared_ptr<CBasicCallBackInfo>& payload) {
        if (payload->value1 == 0) released.wait();
    };
    module.Start();
    for (int i = 0; i < 5; ++i) CEventHub::Instance().Publish(Numbered(ev::kDownloadProgress, i));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    module.StopThread();  // while the worker is still busy with the first event
    releaser.join();
    EXPECT_EQ(module.Log().size(), 5u) << "an orderly stop loses nothing that was queued";
}

TEST(ThreadObject, RunDetachedRunsOnceOnAThreadOfItsOwn) {
    std::promise<std::thread::id> ran;
    auto payload = MakeRawEvent(ev::kXqosReport);
    CThreadObject::RunDetached({payload, [&](std::shared_ptr<CBasicCallBackInfo> p) {
                                    EXPECT_EQ(p->id, ev::kXqosReport);
                                    ran.set_value(std::this_thread::get_id());
                                }});
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(ThreadObject, UnknownIdIsIgnored) {
    RecordingModule module;
    module.Start();
    module.OnEvent(Numbered(0x7777, 1));  // delivered straight, but no handler for it
    module.OnEvent(Numbered(ev::kDownloadProgress, 2));
    ASSERT_TRUE(module.WaitForEntries(1));
    EXPECT_EQ(module.Log(), std::vector<std::string>{"event 2"});
}

}  // namespace
}  // namespace ferrovane
