#include "ui/cli/InstallerWait.h"

#include <utility>

#include "platform/Translation.h"
#include "ui/cli/ExitCodes.h"

namespace ferrovane::cli {

// How long the exit waits to hear how the installer's start went: its check
// reads the whole installer, which on the slowest disk takes well under this.
constexpr unsigned kInstallerAnswerSeconds = 300;

void CInstallerWait::SayStarting(InstallerReason reason) const {
    switch (reason) {
        case InstallerReason::Completed:
            m_view.Line(platform::Tr("正在启动安装程序"));
            return;
        case InstallerReason::Owed:
            m_view.Line(platform::Tr("正在启动安装程序（上次运行时还没有启动）"));
            return;
        case InstallerReason::OnDemand:
            m_view.Line(platform::Tr("所有文件都已完成：正在启动安装程序"));
            return;
    }
}

void CInstallerWait::QuitAfter(int exitCode, bool pending) {
    if (!pending) {
        m_quit(exitCode);
        return;
    }
    m_exitCode = exitCode;
    if (m_deadline.Running()) return;
    m_deadline.Once(kInstallerAnswerSeconds, [this] {
        if (const auto owed = std::exchange(m_exitCode, std::nullopt)) {
            m_view.Error(platform::Tr("安装程序的检查没有按时结束"));
            m_quit(*owed);
        }
    });
}

// After a download the answer is said, and the download's result stands.
void CInstallerWait::Answer(const std::string& why, bool setupMode) {
    if (!why.empty()) m_view.Error(why);
    m_deadline.Stop();
    const auto exitCode = std::exchange(m_exitCode, std::nullopt);
    if (!exitCode) return;
    m_quit(setupMode && !why.empty() ? kExitDownloadError : *exitCode);
}

}  // namespace ferrovane::cli
