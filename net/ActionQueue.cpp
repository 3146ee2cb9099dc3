#include "net/ActionQueue.h"

#include <algorithm>
#include <utility>

namespace ferrovane {

std::string LocalTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void CActionQueue::Add(CUCAction action, std::time_t now, double downloadedBytes) {
    action.event_time = LocalTimeText(now);
    action.elapse_from_start =
        ElapseText(static_cast<long long>(std::max<std::time_t>(0, now - m_programStart)));
    action.total_download_size = downloadedBytes;
    m_sum.actions.push_back(std::move(action));
}

std::string CActionQueue::Request(std::time_t now, const std::string& host,
                                  const std::string& path) {
    m_sum.report_time = LocalTimeText(now);
    m_sum.host = host;
    m_sum.path = path;
    return m_sum.BuildRequest();
}

}  // namespace ferrovane
