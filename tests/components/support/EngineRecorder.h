// The engine as the program uses it, linked directly, with every
// notification recorded for the test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "nimbradl/NimbraEngine.h"

namespace testsupport {

// The first retry delay a test engine uses: the whole retry budget then takes
// about 0.3 s instead of 7.75 s. Tests of the back-off's own timing pass
// kEngineOwnBackoff.
inline constexpr std::chrono::milliseconds kShortBackoff{10};
inline constexpr std::chrono::milliseconds kEngineOwnBackoff{0};

class EngineRecorder final : public nimbradl::NimbraEngineCallback {
public:
    struct Event {
        std::uint32_t handle;
        std::uint32_t kind;  // 0 for OnTaskError
        std::uint32_t info[3];
        std::uint32_t code;
        std::chrono::steady_clock::time_point when;
    };

    // `unknownSizeCapMiB`: the cap of a file of unknown size (0: the engine's own).
    explicit EngineRecorder(std::chrono::milliseconds firstRetry = kShortBackoff,
                            std::int32_t unknownSizeCapMiB = 0);
    ~EngineRecorder() override;
    EngineRecorder(const EngineRecorder&) = delete;
    EngineRecorder& operator=(const EngineRecorder&) = delete;

    nimbradl::NimbraEngine& Engine() { return *m_engine; }
    // create, start, tuning(connections, timeoutSeconds); returns the handle.
    std::uint32_t Start(const std::string& url, const std::filesystem::path& path,
                        int connections = 8, int timeoutSeconds = 20);
    // Waits for completion or an error of `handle`; the final event, or kind 0
    // and code 0 on time-out.
    Event WaitForEnd(std::uint32_t handle, std::chrono::seconds timeout = std::chrono::seconds(60));
    // Waits until `handle` reported at least `bytes` done.
    bool WaitForProgress(std::uint32_t handle, std::uint64_t bytes,
                         std::chrono::seconds timeout = std::chrono::seconds(30));
    // The same, or the task ended first (a fast download may finish between
    // two reports).
    bool WaitForProgressOrEnd(std::uint32_t handle, std::uint64_t bytes,
                              std::chrono::seconds timeout = std::chrono::seconds(30));
    std::vector<Event> Events() const;
    // How often `handle` moved from its first URL to its fallback.
    int Switches(std::uint32_t handle) const;

    void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                      const std::uint32_t info[3]) override;
    void OnTaskError(std::uint32_t handle, std::uint32_t code) override;
    void OnSwitchXF(std::uint32_t handle) override;

private:
    nimbradl::NimbraEngine* m_engine = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::uint32_t> m_switched;
};

// A completion or a failure (not progress, verifying, waiting, nor a time-out).
bool IsEnd(const EngineRecorder::Event& event);

}  // namespace testsupport
