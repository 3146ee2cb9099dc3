#include "net/VivaState.h"

namespace ferrovane {

CVivaState::Step CVivaState::For(bool vivaWanted) const {
    if (!vivaWanted) return Open() ? Step::RequestClose : Step::SetLimit;
    if (!m_downloading) return Step::NotDownloading;
    return Open() ? Step::SetLimit : Step::RequestOpen;
}

int CVivaState::OnCloseReply(const std::string& body) {
    const int result = CVivaPolicy::ParseCloseReply(body);
    if (result >= 0 && result != 4) {
        m_policy.retcode = -1;
        m_policy.dial_acct.clear();
    }
    return result;
}

}  // namespace ferrovane
