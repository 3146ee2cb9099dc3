#include "ui/common/GameCheckRun.h"

#include "config/ConfigFacade.h"

namespace ferrovane {

CGameCheckRun::CGameCheckRun(IGameCheckPresenter& presenter)
    : CGameCheckRun(presenter, ConfigFileList(), Booking::Repair) {}

CGameCheckRun::CGameCheckRun(IGameCheckPresenter& presenter, std::vector<tagConfigTask> files,
                             Booking booking)
    : m_presenter(presenter), m_booking(booking), m_folder(ConfigDownloadFolder()) {
    m_fileCount = files.size();
    IVerifyObserver& observer = *this;
    m_verifier = std::make_unique<CGameVerifier>(std::move(files), m_folder, observer);
    m_verifier->Start();
}

CGameCheckRun::~CGameCheckRun() {
    m_verifier.reset();  // stops and joins; queued calls then find the queue gone
}

// The checker's threads keep the latest figures; the UI thread takes them
// when it comes to it. A report that finds one queued adds no work.
void CGameCheckRun::OnVerifyProgress(const VerifyProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(m_latestLock);
        m_latest = progress;
    }
    if (m_progressQueued.exchange(true)) return;
    m_ui.Post([this] {
        m_progressQueued.store(false);
        VerifyProgress latest;
        {
            std::lock_guard<std::mutex> lock(m_latestLock);
            latest = m_latest;
        }
        m_presenter.OnCheckProgress(latest);
    });
}

void CGameCheckRun::OnFileVerified(const VerifiedFile& file) {
    m_ui.Post([this, file] { m_presenter.OnFileChecked(file); });
}

void CGameCheckRun::OnVerifyDone(const VerifyReport& report) {
    if (report.stopped) return;
    m_ui.Post([this, report] { BookAndPresent(report); });
}

// Damaged and missing files are booked waiting before the presenter hears of
// the end, so a repair it starts finds them waiting.
void CGameCheckRun::BookAndPresent(const VerifyReport& report) {
    auto plan = display::RepairPlanOf(report);
    if (m_booking == Booking::FoundCopy) {
        // Booked also when all is good: the copy counts as checked from now on.
        auto urls = plan.urls;
        ConfigBookFoundFiles(std::move(urls),
                             m_ui.Guarded([this, report, plan = std::move(plan)](std::size_t) {
                                 m_presenter.OnCheckDone(report, plan);
                             }));
        return;
    }
    if (plan.urls.empty()) {
        m_presenter.OnCheckDone(report, plan);
        return;
    }
    auto urls = plan.urls;
    ConfigBookDamaged(std::move(urls),
                      m_ui.Guarded([this, report, plan = std::move(plan)](std::size_t) {
                          // The presenter may end this run: it is told last.
                          m_presenter.OnCheckDone(report, plan);
                      }));
}

}  // namespace ferrovane
