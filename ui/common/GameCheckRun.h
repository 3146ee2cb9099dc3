// A check of the game's files and the repair booking it leads to, once for
// every front end: the checker (CGameVerifier) on its own threads, its calls
// handed to the UI thread, the files that are not good booked to be fetched
// again through the configuration module's door. A front end only presents
// what its presenter is told; all calls come on the UI thread while the run
// lives. Progress is coalesced: at most one report waits for the UI thread,
// carrying the latest figures, so a fast check of many small files costs the
// loop one update per turn at most.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "config/GameVerifier.h"
#include "platform/UiThreadCall.h"
#include "ui/common/RepairPlan.h"

namespace ferrovane {

class IGameCheckPresenter {
public:
    virtual ~IGameCheckPresenter() = default;
    virtual void OnCheckProgress(const VerifyProgress& progress) = 0;
    // Each file as its check ends.
    virtual void OnFileChecked(const VerifiedFile& file) = 0;
    // Once, at the end (never after a stop): the report and what it sends
    // back for download, already booked waiting (reg.db no longer says
    // complete for those files) when the plan is not empty.
    virtual void OnCheckDone(const VerifyReport& report, const display::RepairPlan& plan) = 0;
};

class CGameCheckRun : private IVerifyObserver {
public:
    // What the check's outcome is booked as: a repair (the files not good
    // fetched again), or the check of a copy of the game found in the folder
    // (ui/common/FoundFiles.h: the files not good wait for their download,
    // the others count as checked).
    enum class Booking { Repair, FoundCopy };

    // Starts at once over the game's file list in the folder in use.
    explicit CGameCheckRun(IGameCheckPresenter& presenter);
    // Starts at once over these files of the folder in use.
    CGameCheckRun(IGameCheckPresenter& presenter, std::vector<tagConfigTask> files,
                  Booking booking);
    // Stops the check and waits for its threads (each ends after its current
    // read); nothing more reaches the presenter. An unfinished check books nothing.
    ~CGameCheckRun() override;
    CGameCheckRun(const CGameCheckRun&) = delete;
    CGameCheckRun& operator=(const CGameCheckRun&) = delete;

    std::size_t FileCount() const { return m_fileCount; }
    const std::string& Folder() const { return m_folder; }

private:
    void OnVerifyProgress(const VerifyProgress& progress) override;
    void OnFileVerified(const VerifiedFile& file) override;
    void OnVerifyDone(const VerifyReport& report) override;
    void BookAndPresent(const VerifyReport& report);

    IGameCheckPresenter& m_presenter;
    Booking m_booking = Booking::Repair;
    std::string m_folder;
    std::size_t m_fileCount = 0;
    std::mutex m_latestLock;
    VerifyProgress m_latest;  // under m_latestLock
    std::atomic<bool> m_progressQueued{false};
    platform::CUiCallQueue m_ui;  // before the verifier: its threads post here
    std::unique_ptr<CGameVerifier> m_verifier;
};

}  // namespace ferrovane
