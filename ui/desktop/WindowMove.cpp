#include "ui/desktop/WindowMove.h"

#include <glib.h>

#include "ui/common/ModuleParts.h"

namespace Tarsk {

using namespace ferrovane;

CWindowMove::CWindowMove(std::vector<tagConfigTask> tasks, std::string from, std::string to,
                         std::optional<PendingMove> pending, IMoveBook& book,
                         ProgressHandler progress, DoneHandler done)
    : m_progress(std::move(progress)),
      m_done(std::move(done)),
      m_alive(std::make_shared<CWindowMove*>(this)) {
    IMoveObserver& observer = *this;
    m_move = std::make_unique<CGameMove>(std::move(tasks), std::move(from), std::move(to),
                                         std::move(pending), book, observer,
                                         RootSettings().moveBytesPerSecond);
    m_move->Start();
}

CWindowMove::~CWindowMove() {
    *m_alive = nullptr;  // queued calls find nobody (UI thread: none runs now)
    m_move.reset();      // stops and joins
}

void CWindowMove::OnUiThread(std::function<void(CWindowMove&)> work) {
    struct Call {
        std::weak_ptr<CWindowMove*> move;
        std::function<void(CWindowMove&)> work;
    };
    auto* call = new Call{m_alive, std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* queued = static_cast<Call*>(data);
            if (auto move = queued->move.lock(); move && *move) queued->work(**move);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
}

void CWindowMove::OnMoveProgress(const MoveProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = progress;
    }
    if (m_progressQueued.exchange(true)) return;
    OnUiThread([](CWindowMove& move) {
        move.m_progressQueued.store(false);
        MoveProgress latest;
        {
            std::lock_guard<std::mutex> lock(move.m_latestLock);
            latest = move.m_latest;
        }
        move.m_progress(latest);
    });
}

void CWindowMove::OnMoveDone(const MoveResult& result) {
    if (result.outcome == MoveOutcome::Stopped) return;
    OnUiThread([result](CWindowMove& move) {
        // The handler may end this move: it runs from a copy.
        const DoneHandler done = move.m_done;
        done(result);
    });
}

}  // namespace Tarsk
