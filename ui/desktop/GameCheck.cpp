#include "ui/desktop/GameCheck.h"

#include <glib.h>

namespace Tarsk {

using namespace ferrovane;

CGameCheck::CGameCheck(std::vector<tagConfigTask> tasks, std::string folder,
                       ProgressHandler progress, DoneHandler done)
    : m_progress(std::move(progress)),
      m_done(std::move(done)),
      m_alive(std::make_shared<CGameCheck*>(this)) {
    IVerifyObserver& observer = *this;
    m_verifier = std::make_unique<CGameVerifier>(std::move(tasks), std::move(folder), observer);
    m_verifier->Start();
}

CGameCheck::~CGameCheck() {
    *m_alive = nullptr;  // queued calls find nobody (UI thread: none runs now)
    m_verifier.reset();  // stops and joins
}

void CGameCheck::OnUiThread(std::function<void(CGameCheck&)> work) {
    struct Call {
        std::weak_ptr<CGameCheck*> check;
        std::function<void(CGameCheck&)> work;
    };
    auto* call = new Call{m_alive, std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* queued = static_cast<Call*>(data);
            if (auto check = queued->check.lock(); check && *check) queued->work(**check);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
}

// The checker's threads keep the latest figures; the UI thread takes them
// when it comes to it. A report that finds one queued adds no work.
void CGameCheck::OnVerifyProgress(const VerifyProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = progress;
    }
    if (m_progressQueued.exchange(true)) return;
    OnUiThread([](CGameCheck& check) {
        check.m_progressQueued.store(false);
        VerifyProgress latest;
        {
            std::lock_guard<std::mutex> lock(check.m_latestLock);
            latest = check.m_latest;
        }
        check.m_progress(latest);
    });
}

void CGameCheck::OnVerifyDone(const VerifyReport& report) {
    if (report.stopped) return;
    OnUiThread([report](CGameCheck& check) {
        // The handler may end this check: it runs from a copy.
        const DoneHandler done = check.m_done;
        done(report);
    });
}

}  // namespace Tarsk
