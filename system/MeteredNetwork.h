// Whether the desktop says the network is metered (paid by the byte): GIO's
// network monitor, fed by NetworkManager or the desktop portal. Without
// either, GIO's own monitor answers "not metered" and nothing ever changes.
// Lives on the UI thread: the monitor's changes arrive through the thread's
// GLib main context, and the callback runs there.
#pragma once

#include <functional>

namespace ferrovane {

class CMeteredNetwork {
public:
    using Changed = std::function<void(bool metered)>;

    // Starts watching; `changed` runs on each change (not for the state at
    // the start: ask Metered()).
    explicit CMeteredNetwork(Changed changed);
    ~CMeteredNetwork();
    CMeteredNetwork(const CMeteredNetwork&) = delete;
    CMeteredNetwork& operator=(const CMeteredNetwork&) = delete;

    bool Metered() const { return m_metered; }

private:
    static void OnNotify(void* monitor, void* spec, void* self);

    Changed m_changed;
    void* m_monitor = nullptr;  // GNetworkMonitor*, the process's own (not owned)
    unsigned long m_handler = 0;
    bool m_metered = false;
};

}  // namespace ferrovane
