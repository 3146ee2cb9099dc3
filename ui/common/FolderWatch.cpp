#include "ui/common/FolderWatch.h"

#include "platform/Translation.h"

namespace ferrovane::display {
namespace {

inline constexpr const char* kFolderGone =
    N_("下载目录 %s 不见了（磁盘被拔出或网络共享断开）：下载已暂停，目录回来后自动继续");
inline constexpr const char* kFolderBack = N_("下载目录又可以使用了：继续下载");

}  // namespace

void CFolderWatch::Watch(const std::string& folder) {
    m_folder = folder;
    m_identity = IdentityOf(folder);
    m_gone = false;
}

CFolderWatch::Change CFolderWatch::Poll() {
    if (!m_identity.known) return Change::Same;
    const bool there = FolderStillThere(m_folder, m_identity);
    if (there == !m_gone) return Change::Same;
    m_gone = !there;
    return m_gone ? Change::Gone : Change::Back;
}

std::string CFolderWatch::GoneText() const {
    return platform::TrFormat(kFolderGone, m_folder.c_str());
}

std::string CFolderWatch::BackText() { return platform::Tr(kFolderBack); }

}  // namespace ferrovane::display
