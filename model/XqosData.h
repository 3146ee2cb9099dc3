// The one QoS summary of a run: 27 integers and the texts, as the report
// module fills them; the root packs and sends it as one UDP datagram.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ferrovane {

struct tagXqosData {
    enum Field {
        kVipType = 0,
        kVipFlag = 1,
        kComplete = 2,
        kDownloadSeconds = 3,
        kDownloadedKB = 4,
        kBizId = 6,
        kErrorCode = 7,
        kSpeedLimit = 8,
        kDownloadedKB2 = 14,
        kDownloadSeconds2 = 15,
        kFileCount = 16,
        kSpeedUpSource = 17,
        kCompletedMB = 18,
        kTotalMB = 19,
        kSpeedType = 20,
        kIpReplyCode = 21,
        kUinReplyCode = 22,
        kVivaReplyCode = 23,
        kMarker = 24,
        kPackageType = 25,
        kReserved26 = 26,
        kIntCount = 27
    };

    tagXqosData() {
        ints.fill(0);
        ints[kErrorCode] = 200;
        ints[kIpReplyCode] = -1;
        ints[kUinReplyCode] = -1;
        ints[kVivaReplyCode] = -1;
    }

    std::array<int, kIntCount> ints{};
    std::string uin;
    std::vector<std::string> actions;
    std::string version;
    std::string adapter;
    std::string session;
    std::string errorCodes;
    std::string fileList;
};

}  // namespace ferrovane
