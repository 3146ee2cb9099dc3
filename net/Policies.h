// The five server policies. Each builds its signed JSON request body from
// its inputs and reads the server's reply into its own fields. No I/O, no
// locks: the report module uses them from its worker thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ferrovane {

class CBasePolicy {
public:
    virtual ~CBasePolicy() = default;

protected:
    const std::string m_seckey = "5678kmqa9tw";
    const std::string m_userId = "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq";
};

// The speed-up decision of the IP and account policies.
struct tagSpeedUpReply {
    int retcode = -1;
    int bizid = 0;
    std::string guid;
    bool speedup = false;
    int speedtype = 0;
    int speed = 500;
};

class CIPPolicy : public CBasePolicy, public tagSpeedUpReply {
public:
    std::string BuildRequest(const std::string& host, const std::string& path) const;
    void ParseReply(const std::string& body);
};

class CUinPolicy : public CBasePolicy, public tagSpeedUpReply {
public:
    std::string uin;

    std::string BuildRequest(const std::string& host, const std::string& path) const;
    void ParseReply(const std::string& body);
    // Logout: no account policy until the next login.
    void Reset();
};

class CVivaPolicy : public CBasePolicy {
public:
    int retcode = -1;
    int bizid = 0;
    int dltool = 0;
    std::string guid;
    std::string dial_acct;

    // Open with an empty state; close with the reason ("pause", "exit", …).
    std::string BuildRequest(const std::string& host, const std::string& path,
                             const std::string& state) const;
    void ParseOpenReply(const std::string& body);
    // The close reply's retcode; -1 when the body has none. Stores nothing.
    static int ParseCloseReply(const std::string& body);
};

class CLatestVersionPolicy : public CBasePolicy {
public:
    int retcode = -1;
    int bizid = 0;
    int dltool = 0;
    std::string pkg_type = "full";
    int sub_type = 0;
    std::string target_version;
    std::string client_version;
    std::string size, url, save_as, md5, version_id;

    std::string BuildRequest(const std::string& host, const std::string& path) const;
    void ParseReply(const std::string& body);
    void ResetResults();
};

class CRealtimeReportPolicy : public CBasePolicy {
public:
    int retcode = -1;
    int bizid = 0;
    std::string guid;
    int dltool = 0;
    int curr_speed = -1;
    int avg_speed = -1;
    double size_left = -1.0;
    double period_size = -1.0;
    std::uint32_t download_elapse = 0;
    std::uint32_t time_elapse = 0;
    int speed_limited = -1;
    double total_size = 0;
    std::string version_id;
    int flag = 0;
    std::string uin;
    std::string dial_acct;
    int viva_enable = 0;
    int vip_type = -1;
    int vip_level = 0;
    int client_status = 4;
    int speed = -1;

    std::string BuildRequest(const std::string& host, const std::string& path) const;
    void ParseReply(const std::string& body);
};

}  // namespace ferrovane
