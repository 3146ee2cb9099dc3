// Delivers notifications to the registered callback object. A handle is
// silenced the moment its task is removed, so no notification of a removed
// task reaches the program afterwards, whichever engine thread produced it.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "nimbradl/NimbraEngine.h"

namespace nimbradl {

class Notifier {
public:
    void SetCallback(NimbraEngineCallback* callback);
    void Open(std::uint32_t handle);
    void Close(std::uint32_t handle);
    // done and total are scaled together when total does not fit 32 bits.
    void Notify(std::uint32_t handle, std::uint32_t kind, std::uint64_t done, std::uint64_t total,
                std::uint32_t speed);
    void Error(std::uint32_t handle, std::uint32_t code);
    // The task left its first URL for its fallback (OnSwitchXF).
    void Switched(std::uint32_t handle);

private:
    // Recursive: a callback may call back into the engine on the same thread.
    std::recursive_mutex m_mutex;
    NimbraEngineCallback* m_callback = nullptr;
    std::unordered_set<std::uint32_t> m_open;
};

// Shifts done and total right together until total fits 32 bits: the ratio,
// which is all the program uses, survives for files beyond 4 GiB.
void ScaleToWords(std::uint64_t done, std::uint64_t total, std::uint32_t& doneWord,
                  std::uint32_t& totalWord);

}  // namespace nimbradl
