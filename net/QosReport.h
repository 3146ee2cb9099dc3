// The run's one QoS report. The report module fills its fields as events come
// (Data()); on completion and on exit it adds the run's figures, the
// speed-up answers and the file lists, and Close() says whether the report
// goes out: something downloaded (KB > 0) in more than a minute of
// downloading, or in any time once every file is complete; never twice.
// No threads, no network: the module posts the report to the root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/XqosData.h"
#include "model/ZELStatistic.h"
#include "net/Policies.h"

namespace ferrovane {

class CQosReport {
public:
    tagXqosData& Data() { return m_data; }
    const tagXqosData& Data() const { return m_data; }
    bool Sent() const { return m_sent; }

    // The download's figures: seconds, KB this run, MB complete and in all.
    void TakeStatistic(const tagZELStatistic& statistic);
    // Where the speed-up came from (account 2, IP 1, none 0), its type, and
    // the three reply codes.
    void TakeSpeedUp(const tagSpeedUpReply& account, const tagSpeedUpReply& ip, int vivaReplyCode);
    // The report to send now, with the finished files ("<url>", named by
    // their last part) and the failed entries ("<url>/<code>": 1000 is added
    // to the error code and the codes are listed); nothing when it is not
    // due or was sent already.
    std::optional<tagXqosData> Close(const std::vector<std::string>& finished,
                                     const std::vector<std::string>& failed);

private:
    tagXqosData m_data;
    bool m_sent = false;
};

}  // namespace ferrovane
