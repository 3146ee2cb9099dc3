#include "Notifier.h"

#include <algorithm>
#include <limits>

namespace nimbradl {

void ScaleToWords(std::uint64_t done, std::uint64_t total, std::uint32_t& doneWord,
                  std::uint32_t& totalWord) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    while (total > kMax) {
        done >>= 1;
        total >>= 1;
    }
    doneWord = static_cast<std::uint32_t>(std::min(done, kMax));
    totalWord = static_cast<std::uint32_t>(total);
}

void Notifier::SetCallback(NimbraEngineCallback* callback) {
    std::lock_guard lock(m_mutex);
    m_callback = callback;
}

void Notifier::Open(std::uint32_t handle) {
    std::lock_guard lock(m_mutex);
    m_open.insert(handle);
}

void Notifier::Close(std::uint32_t handle) {
    std::lock_guard lock(m_mutex);
    m_open.erase(handle);
}

void Notifier::Notify(std::uint32_t handle, std::uint32_t kind, std::uint64_t done,
                      std::uint64_t total, std::uint32_t speed) {
    std::uint32_t info[3] = {0, 0, speed};
    ScaleToWords(done, total, info[0], info[1]);
    std::lock_guard lock(m_mutex);
    if (m_callback != nullptr && m_open.count(handle) != 0) {
        m_callback->OnTaskNotify(handle, kind, info);
    }
}

void Notifier::Error(std::uint32_t handle, std::uint32_t code) {
    std::lock_guard lock(m_mutex);
    if (m_callback != nullptr && m_open.count(handle) != 0) {
        m_callback->OnTaskError(handle, code);
    }
}

void Notifier::Switched(std::uint32_t handle) {
    std::lock_guard lock(m_mutex);
    if (m_callback != nullptr && m_open.count(handle) != 0) {
        m_callback->OnSwitchXF(handle);
    }
}

}  // namespace nimbradl
