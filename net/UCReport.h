// User action reports and the bulletin: signed like the policies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/UCAction.h"

namespace ferrovane {

class CUCBase {
public:
    virtual ~CUCBase() = default;

protected:
    const std::string m_seckey = "5678kmqa9tw";
    const std::string m_userId = "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq";
};

// "125." for 125 s: whole seconds and a point.
std::string ElapseText(long long seconds);

class CUCActionSum : public CUCBase {
public:
    int retcode = -1;
    std::string message;
    std::string host, path;
    int bizid = 0;
    std::string guid;
    std::string uin;
    std::string report_time;
    int dltool = 0;
    std::vector<CUCAction> actions;

    // The pending actions as one text: a compact JSON array with every double
    // quote made a single quote and no line feeds.
    std::string ActionListText() const;
    std::string BuildRequest() const;
    // Reads retcode/message; with retcode 0 drops the `sent` oldest actions
    // (those the request carried; newer ones stay).
    void ParseReply(const std::string& body, int sent);
};

class CUCBulletin : public CUCBase {
public:
    int retcode = -1;
    std::string message;
    std::string host, path;
    int ccid = 0;

    std::string BuildRequest() const;
    void ParseReply(const std::string& body);
};

}  // namespace ferrovane
