// Every log line of the machine probes and the single-instance lock, in one place.
#pragma once

namespace ferrovane::text {

inline constexpr const char* kInstanceLockFailed =
    "[CSingleInstance::Acquire] Lock file failed.(%d)(%s)";
inline constexpr const char* kAdaptersFailed = "Call to GetAdaptersInfo failed.\n";

}  // namespace ferrovane::text
