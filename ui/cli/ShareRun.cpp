#include "ui/cli/ShareRun.h"

#include <string>

#include "platform/Translation.h"

namespace ferrovane::cli {

CShareRun::CShareRun(CTerminalView& view) {
    std::string error;
    const auto shared = m_share.Start(error);
    if (!shared) {
        view.Error(platform::TrFormat("无法在局域网中共享游戏：%s", error.c_str()));
        return;
    }
    m_started = true;
    view.Line(SharingText(*shared));
}

}  // namespace ferrovane::cli
