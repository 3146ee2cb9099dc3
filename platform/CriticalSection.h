// A re-entrant lock, as a Win32 critical section is.
#pragma once

#include <mutex>

namespace platform {

using CriticalSection = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

}  // namespace platform
