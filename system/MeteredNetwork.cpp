#include "system/MeteredNetwork.h"

#include <gio/gio.h>

namespace ferrovane {

CMeteredNetwork::CMeteredNetwork(Changed changed) : m_changed(std::move(changed)) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor) return;
    m_monitor = monitor;
    m_metered = g_network_monitor_get_network_metered(monitor);
    m_handler = g_signal_connect(monitor, "notify::network-metered", G_CALLBACK(OnNotify), this);
}

CMeteredNetwork::~CMeteredNetwork() {
    if (m_monitor && m_handler) g_signal_handler_disconnect(m_monitor, m_handler);
}

void CMeteredNetwork::OnNotify(void* monitor, void*, void* self) {
    auto* watch = static_cast<CMeteredNetwork*>(self);
    const bool metered =
        g_network_monitor_get_network_metered(static_cast<GNetworkMonitor*>(monitor));
    if (metered == watch->m_metered) return;
    watch->m_metered = metered;
    if (watch->m_changed) watch->m_changed(metered);
}

}  // namespace ferrovane
