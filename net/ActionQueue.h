// The user actions waiting for the next action report: each stamped when it
// is recorded (local time, seconds since the program started, bytes
// downloaded by then), sent together, and dropped only when the server
// acknowledges the request that carried them (newer ones stay). No threads,
// no network: the report module sends the request it builds.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "model/UCAction.h"
#include "net/UCReport.h"

namespace ferrovane {

// "2026-12-13 15:04:05", local time.
std::string LocalTimeText(std::time_t when);

class CActionQueue {
public:
    explicit CActionQueue(std::time_t programStart) : m_programStart(programStart) {}

    void Add(CUCAction action, std::time_t now, double downloadedBytes);
    std::size_t Pending() const { return m_sum.actions.size(); }
    // The request body for every action waiting, to host + path, made at `now`.
    std::string Request(std::time_t now, const std::string& host, const std::string& path);
    // The server's reply to a request that carried `sent` actions.
    void OnReply(const std::string& body, int sent) { m_sum.ParseReply(body, sent); }

    // The request's identity fields and the reply code.
    CUCActionSum& Sum() { return m_sum; }
    const CUCActionSum& Sum() const { return m_sum; }

private:
    CUCActionSum m_sum;
    std::time_t m_programStart;
};

}  // namespace ferrovane
