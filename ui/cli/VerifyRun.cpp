#include "ui/cli/VerifyRun.h"

#include <glib.h>

#include <string_view>

#include "config/TaskLists.h"
#include "ui/common/DisplayText.h"

namespace ferrovane::cli {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string VerdictLine(const VerifiedFile& file) {
    std::string line = std::string(VerdictText(file.verdict)) + ": " + file.save_name;
    if (file.verdict == FileVerdict::SizeMismatch)
        line += " (" + std::to_string(file.found_size) + " bytes, the game's file has " +
                std::to_string(file.expected_size) + ")";
    if (file.verdict == FileVerdict::Unreadable) line += " (" + file.detail + ")";
    if (file.verdict == FileVerdict::Missing && file.partial_present)
        line += " (partly downloaded)";
    return line;
}

std::string VerifyProgressLine(const VerifyProgress& progress) {
    const double fraction =
        progress.bytes_total > 0 ? double(progress.bytes_done) / double(progress.bytes_total) : 0;
    const double bytesPerSecond = progress.seconds > 0 ? progress.bytes_done / progress.seconds : 0;
    const double left = progress.bytes_total > progress.bytes_done
                            ? double(progress.bytes_total - progress.bytes_done)
                            : 0;
    return "verifying " + CTerminalView::Bar(fraction, 20) + " " +
           std::to_string(progress.files_done) + "/" + std::to_string(progress.files_total) +
           " files  " + display::SizeText(double(progress.bytes_done)) + "/" +
           display::SizeText(double(progress.bytes_total)) + "  " +
           display::SizeText(bytesPerSecond) + "/s  " +
           display::RemainingTimeText(left, static_cast<std::uint32_t>(bytesPerSecond / 1024));
}

CVerifyRun::CVerifyRun(std::vector<tagConfigTask> tasks, std::string folder, CTerminalView& view,
                       DoneHandler done)
    : m_view(view), m_done(std::move(done)), m_alive(std::make_shared<CVerifyRun*>(this)) {
    m_view.Line("verifying " + std::to_string(tasks.size()) + " files in " + folder);
    IVerifyObserver& observer = *this;
    m_verifier = std::make_unique<CGameVerifier>(std::move(tasks), std::move(folder), observer);
    m_verifier->Start();
}

CVerifyRun::~CVerifyRun() {
    *m_alive = nullptr;  // queued calls find nobody (UI thread: none runs now)
    m_verifier.reset();  // stops and joins
}

void CVerifyRun::OnUiThread(std::function<void(CVerifyRun&)> work) {
    struct Call {
        std::weak_ptr<CVerifyRun*> run;
        std::function<void(CVerifyRun&)> work;
    };
    auto* call = new Call{m_alive, std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* queued = static_cast<Call*>(data);
            if (auto run = queued->run.lock(); run && *run) queued->work(**run);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
}

void CVerifyRun::OnVerifyProgress(const VerifyProgress& progress) {
    OnUiThread(
        [progress](CVerifyRun& run) { run.m_view.StatusLine(VerifyProgressLine(progress)); });
}

void CVerifyRun::OnFileVerified(const VerifiedFile& file) {
    OnUiThread([file](CVerifyRun& run) {
        if (file.verdict != FileVerdict::Good || !run.m_view.Interactive())
            run.m_view.Line(VerdictLine(file));
    });
}

void CVerifyRun::OnVerifyDone(const VerifyReport& report) {
    OnUiThread([report](CVerifyRun& run) { run.m_done(report); });
}

void CVerifyRun::ShowReport(const VerifyReport& report, CTerminalView& view) {
    for (const std::string& name : report.not_part_of_game) {
        view.Line(EndsWith(name, kPartialSuffix)
                      ? "leftover partial download, not part of the game (left alone): " + name
                      : "not part of the game (left alone): " + name);
    }
    const std::size_t notGood = report.CountNotGood();
    if (notGood == 0) {
        view.Line("all " + std::to_string(report.files.size()) + " files are good");
        return;
    }
    view.Line(std::to_string(notGood) + " of " + std::to_string(report.files.size()) +
              " files are damaged, missing or cannot be read");
}

}  // namespace ferrovane::cli
