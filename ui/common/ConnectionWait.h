// Whether a running download is waiting for its server: the engine reported
// a failure it retries (the connection kept failing, the server answered with
// an error), or no new byte arrived for a while. New bytes end the wait.
// Front ends then say "正在重试连接…" instead of a speed of 0, and hold the
// time-based part of the bar (it would grow without a byte).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Translation.h"

namespace ferrovane::display {

inline constexpr const char* kRetryingConnection = N_("正在重试连接…");
inline constexpr const char* kWaitingForRetry = N_("等待重试");

class CConnectionWait {
public:
    // No new byte for this long while running counts as waiting.
    static constexpr std::int64_t kStallMs = 5000;

    void Start(std::int64_t nowMs);  // a download (re)starts: fresh watch
    void Stop();                     // paused, failed for good, complete
    // The engine gave up on the current attempt; the file is retried.
    void OnRetriedFailure(std::int64_t nowMs);
    // The file's progress (any monotonic measure): more than ever before ends
    // a wait.
    void OnProgress(std::uint64_t progress, std::int64_t nowMs);

    bool Waiting(std::int64_t nowMs) const;
    // "正在重试连接…（已等待 12 秒）".
    std::string Text(std::int64_t nowMs) const;

private:
    bool m_running = false;
    bool m_failed = false;
    std::uint64_t m_best = 0;
    std::int64_t m_lastNewBytesMs = 0;
    std::int64_t m_waitStartMs = 0;
};

}  // namespace ferrovane::display
