#include "ui/common/InstallerStart.h"

#include "platform/Translation.h"
#include "system/FileSystemErrors.h"
#include "ui/common/DisplayText.h"

namespace ferrovane::display {

std::string InstallerNotStartedText(InstallerStartResult result, const std::string& name,
                                    int error) {
    const std::string shown = EscapeControls(name);
    const char* file = shown.c_str();
    switch (result) {
        case InstallerStartResult::Started:
            return {};
        case InstallerStartResult::NoInstaller:
            return platform::Tr("安装程序没有启动：游戏配置中没有可以启动的安装程序");
        case InstallerStartResult::NoDigestOverPlainHttp:
            return platform::TrFormat(
                "安装程序 %s 没有启动：它经未加密的 HTTP 下载，文件列表又没有给出它的 MD5，"
                "无法确认它没有被篡改",
                file);
        case InstallerStartResult::DigestNotKept:
            return platform::TrFormat(
                "安装程序 %s 没有启动：没有它下载完成时的校验值，无法确认它就是下载的那个文件；"
                "下次下载时会重新获取它",
                file);
        case InstallerStartResult::NotARegularFile:
            return platform::TrFormat("安装程序 %s 没有启动：它不存在、不是普通文件或无法读取",
                                      file);
        case InstallerStartResult::DigestMismatch:
            return platform::TrFormat(
                "安装程序 %s 没有启动：它的内容与校验值不符（下载后被改动或替换）；请校验游戏文件"
                "（ferrovane-cli verify --repair）重新下载它",
                file);
        case InstallerStartResult::LaunchFailed:
            return platform::TrFormat("无法启动安装程序 %s（%s）", file,
                                      FileSystemErrorText(error).c_str());
    }
    return platform::TrFormat("无法启动安装程序 %s（%s）", file,
                              FileSystemErrorText(error).c_str());
}

bool CInstallerStart::AtStart(bool complete, bool setupPending) {
    m_completionShown = complete;
    return complete && setupPending;
}

bool CInstallerStart::OnDownloadComplete(const tagZELStatistic& statistic, bool setupPending,
                                         bool repairOfDataOnly) {
    if (m_completionShown) return false;
    m_completionShown = true;
    return (DownloadedThisRun(statistic) && !repairOfDataOnly) || setupPending;
}

bool CInstallerStart::OnRepairComplete(bool setupPending) {
    if (m_completionShown) return false;
    m_completionShown = true;
    return setupPending;
}

}  // namespace ferrovane::display
