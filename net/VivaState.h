// The accelerated line (Viva): open or closed as the server last said, and
// what the limit decision asks of it. It is opened only while the game
// downloads; a limit is set directly only when the line needs no change.
// No threads, no network: the report module sends the requests it names.
#pragma once

#include <string>

#include "net/Policies.h"

namespace ferrovane {

class CVivaState {
public:
    enum class Step {
        SetLimit,        // the line is as wanted: set the limit now
        RequestOpen,     // ask the server to open it; its reply sets the limit
        RequestClose,    // ask the server to close it; its reply sets the limit
        NotDownloading,  // wanted open, but nothing downloads: nothing changes
    };

    void SetDownloading(bool downloading) { m_downloading = downloading; }
    bool Open() const { return m_policy.retcode == 0; }

    // The limit decision wants the line open or not.
    Step For(bool vivaWanted) const;
    // The server's answers. A close reply closes the line unless it failed or
    // is 4 (the line stays as it was); the reply's code is returned.
    void OnOpenReply(const std::string& body) { m_policy.ParseOpenReply(body); }
    int OnCloseReply(const std::string& body);

    // The request's identity fields, its body and the reply code.
    CVivaPolicy& Policy() { return m_policy; }
    const CVivaPolicy& Policy() const { return m_policy; }

private:
    CVivaPolicy m_policy;
    bool m_downloading = false;
};

}  // namespace ferrovane
