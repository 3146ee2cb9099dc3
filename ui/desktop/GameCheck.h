// The window's check of the game's files: CGameVerifier on its own threads,
// its calls handed to the UI thread. Progress is coalesced: at most one
// report waits for the UI thread at any time, and it carries the latest
// figures, so a fast check of many small files costs the loop one update per
// turn at most.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/GameVerifier.h"

namespace Tarsk {

class CGameCheck : private ferrovane::IVerifyObserver {
public:
    using ProgressHandler = std::function<void(const ferrovane::VerifyProgress&)>;
    using DoneHandler = std::function<void(const ferrovane::VerifyReport&)>;

    // Starts at once. The handlers run on the UI thread while the check
    // lives; `done` once, at the end (not after a stop).
    CGameCheck(std::vector<ferrovane::tagConfigTask> tasks, std::string folder,
               ProgressHandler progress, DoneHandler done);
    // Stops the check and waits for its threads (each ends after its current read).
    ~CGameCheck() override;
    CGameCheck(const CGameCheck&) = delete;
    CGameCheck& operator=(const CGameCheck&) = delete;

private:
    void OnVerifyProgress(const ferrovane::VerifyProgress& progress) override;
    void OnFileVerified(const ferrovane::VerifiedFile&) override {}
    void OnVerifyDone(const ferrovane::VerifyReport& report) override;
    void OnUiThread(std::function<void(CGameCheck&)> work);

    ProgressHandler m_progress;
    DoneHandler m_done;
    std::shared_ptr<CGameCheck*> m_alive;  // reset by the destructor
    std::mutex m_latestLock;
    ferrovane::VerifyProgress m_latest;  // under m_latestLock
    std::atomic<bool> m_progressQueued{false};
    std::unique_ptr<ferrovane::CGameVerifier> m_verifier;
};

}  // namespace Tarsk
