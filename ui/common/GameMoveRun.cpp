#include "ui/common/GameMoveRun.h"

#include "config/ConfigFacade.h"
#include "ui/common/ModuleParts.h"

namespace ferrovane {
namespace {

// Without a configuration module a move books nothing and is refused.
class CNoBook : public IMoveBook {
public:
    bool BeginMove(const PendingMove&) override { return false; }
    bool SwitchToMovedFolder(const std::string&) override { return false; }
    void EndMove() override {}
};

IMoveBook& BookOrNone() {
    static CNoBook none;
    IMoveBook* book = ConfigMoveBook();
    return book ? *book : none;
}

}  // namespace

CGameMoveRun::CGameMoveRun(IGameMovePresenter& presenter, std::string from, std::string to,
                           std::optional<PendingMove> pending)
    : m_presenter(presenter) {
    IMoveObserver& observer = *this;
    m_move = std::make_unique<CGameMove>(ConfigFileList(), std::move(from), std::move(to),
                                         std::move(pending), BookOrNone(), observer,
                                         RootSettings().moveBytesPerSecond);
    m_move->Start();
}

CGameMoveRun::~CGameMoveRun() {
    m_move.reset();  // stops and joins; queued calls then find the queue gone
}

void CGameMoveRun::OnMoveProgress(const MoveProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = progress;
    }
    if (m_progressQueued.exchange(true)) return;
    m_ui.Post([this] {
        m_progressQueued.store(false);
        MoveProgress latest;
        {
            std::lock_guard<std::mutex> lock(m_latestLock);
            latest = m_latest;
        }
        m_presenter.OnMoveProgress(latest);
    });
}

void CGameMoveRun::OnMoveDone(const MoveResult& result) {
    if (result.outcome == MoveOutcome::Stopped) return;
    // The presenter may end this run: it is told last.
    m_ui.Post([this, result] { m_presenter.OnMoveDone(result); });
}

}  // namespace ferrovane
