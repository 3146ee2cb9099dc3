// Keeps the machine from suspending while files are being downloaded: the
// desktop portal's Inhibit (org.freedesktop.portal.Inhibit, released by
// closing its request) where the session bus has the portal, else logind's
// Inhibit on the system bus (released by closing the descriptor it hands
// out). Set(true) takes one inhibition, Set(false) and the destructor give
// it back; calls answer asynchronously, and an answer that arrives after
// the inhibition is no longer wanted is given back at once.
#pragma once

#include <gio/gio.h>

#include <string>

namespace COMMON {

class CSleepInhibitor {
public:
    CSleepInhibitor();
    ~CSleepInhibitor();
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    void Set(bool inhibit);
    bool Held() const { return !m_portalHandle.empty() || m_logindFd >= 0; }
    // "portal", "logind" or "none".
    const char* Kind() const;

private:
    enum class Backend { Unknown, Portal, Logind, Absent };
    void Choose();
    void Take();
    void GiveBack(bool wait);
    static void NoteFailedReply(GError* error, gpointer self);
    static void OnPortalInhibited(GObject* bus, GAsyncResult* result, gpointer self);
    static void OnLogindInhibited(GObject* bus, GAsyncResult* result, gpointer self);

    Backend m_kind = Backend::Unknown;
    GDBusConnection* m_bus = nullptr;  // borrowed
    GCancellable* m_cancel = nullptr;
    bool m_wanted = false;
    bool m_pending = false;
    std::string m_portalHandle;
    int m_logindFd = -1;
};

}  // namespace COMMON
