#include "EngineRecorder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

EngineRecorder::EngineRecorder(std::chrono::milliseconds firstRetry, std::int32_t unknownSizeCapMiB)
    : m_engine(NimbraDLCreateEngine()) {
    std::vector<char> block(nimbradl::kInitBlockSize, 0);
    const std::int32_t layout = nimbradl::kInitBlockLayout;
    std::memcpy(block.data() + 4, &layout, sizeof layout);
    const auto firstRetryMs = static_cast<std::int32_t>(firstRetry.count());
    std::memcpy(block.data() + nimbradl::kInitBlockFirstRetryOffset, &firstRetryMs,
                sizeof firstRetryMs);
    std::memcpy(block.data() + nimbradl::kInitBlockUnknownSizeCapOffset, &unknownSizeCapMiB,
                sizeof unknownSizeCapMiB);
    m_engine->Setup(nimbradl::kInterfaceVersion);
    m_engine->RegisterCallback(this);
    if (m_engine->Initialize(block.data(), block.size()) == 0) {
        throw std::runtime_error("engine did not start");
    }
    m_engine->SetMode(nimbradl::kModeSegmented);
}

EngineRecorder::~EngineRecorder() {
    m_engine->Stop();
    m_engine->Release();
}

std::uint32_t EngineRecorder::Start(const std::string& url, const std::filesystem::path& path,
                                    int connections, int timeoutSeconds) {
    const std::uint32_t handle = m_engine->CreateTask(url.c_str(), path.c_str(), 1, "", 0);
    if (handle != 0) {
        m_engine->StartTask(handle);
        m_engine->TuneTask(handle, connections, timeoutSeconds);
    }
    return handle;
}

bool IsEnd(const EngineRecorder::Event& event) {
    if (event.kind == 0) {
        return event.code != 0;  // kind 0 and code 0: WaitForEnd's time-out
    }
    return event.kind != nimbradl::kNotifyProgress && event.kind != nimbradl::kNotifyVerifying &&
           event.kind != nimbradl::kNotifyWaiting;
}

EngineRecorder::Event EngineRecorder::WaitForEnd(std::uint32_t handle,
                                                 std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    Event found{};
    m_changed.wait_for(lock, timeout, [&] {
        for (const Event& event : m_events) {
            if (event.handle == handle && IsEnd(event)) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool EngineRecorder::WaitForProgress(std::uint32_t handle, std::uint64_t bytes,
                                     std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const Event& event : m_events) {
            if (event.handle == handle && event.kind == nimbradl::kNotifyProgress &&
                event.info[0] >= bytes) {
                return true;
            }
        }
        return false;
    });
}

bool EngineRecorder::WaitForProgressOrEnd(std::uint32_t handle, std::uint64_t bytes,
                                          std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const Event& event : m_events) {
            if (event.handle != handle) continue;
            if (IsEnd(event)) return true;
            if (event.kind == nimbradl::kNotifyProgress && event.info[0] >= bytes) return true;
        }
        return false;
    });
}

std::vector<EngineRecorder::Event> EngineRecorder::Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void EngineRecorder::OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                                  const std::uint32_t info[3]) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(
        {handle, kind, {info[0], info[1], info[2]}, 0, std::chrono::steady_clock::now()});
    m_changed.notify_all();
}

void EngineRecorder::OnTaskError(std::uint32_t handle, std::uint32_t code) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({handle, 0, {0, 0, 0}, code, std::chrono::steady_clock::now()});
    m_changed.notify_all();
}

void EngineRecorder::OnSwitchXF(std::uint32_t handle) {
    std::lock_guard lock(m_mutex);
    m_switched.push_back(handle);
}

int EngineRecorder::Switches(std::uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_switched.begin(), m_switched.end(), handle));
}

}  // namespace testsupport
