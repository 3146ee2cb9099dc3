// The window's move of the game: CGameMove on its own thread, its calls
// handed to the UI thread. Progress is coalesced as the window's check does
// it: at most one report waits for the UI thread, with the latest figures.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/GameMove.h"

namespace Tarsk {

class CWindowMove : private ferrovane::IMoveObserver {
public:
    using ProgressHandler = std::function<void(const ferrovane::MoveProgress&)>;
    using DoneHandler = std::function<void(const ferrovane::MoveResult&)>;

    // Starts at once. The handlers run on the UI thread while the move lives;
    // `done` once, at the end (not after a stop).
    CWindowMove(std::vector<ferrovane::tagConfigTask> tasks, std::string from, std::string to,
                std::optional<ferrovane::PendingMove> pending, ferrovane::IMoveBook& book,
                ProgressHandler progress, DoneHandler done);
    // Stops the move and waits for its thread (one read of a few megabytes);
    // the same move goes on at the next start.
    ~CWindowMove() override;
    CWindowMove(const CWindowMove&) = delete;
    CWindowMove& operator=(const CWindowMove&) = delete;

private:
    void OnMoveProgress(const ferrovane::MoveProgress& progress) override;
    void OnMoveDone(const ferrovane::MoveResult& result) override;
    void OnUiThread(std::function<void(CWindowMove&)> work);

    ProgressHandler m_progress;
    DoneHandler m_done;
    std::shared_ptr<CWindowMove*> m_alive;  // reset by the destructor
    std::mutex m_latestLock;
    ferrovane::MoveProgress m_latest;  // under m_latestLock
    std::atomic<bool> m_progressQueued{false};
    std::unique_ptr<ferrovane::CGameMove> m_move;
};

}  // namespace Tarsk
