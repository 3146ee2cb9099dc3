// What the configuration module reads from the report module's
// latest-version policy: the reply code and five ';'-separated lists, one
// entry per file. The report module implements this interface; the
// configuration module finds it under "Vantor.ZEL.Report".
//
// Only an authenticated reply (verified HTTPS) may replace the file list:
// the list decides which installer the program runs.
#pragma once

#include <string>

namespace ferrovane {

struct tagLatestVersionResult {
    int reply_code = -1;
    std::string size;
    std::string url;
    std::string save_as;
    std::string md5;
    std::string version_id;
    bool authenticated = false;
};

class ILatestVersionSource {
public:
    virtual ~ILatestVersionSource() = default;
    // A copy of the latest reply, taken under the report module's own lock.
    virtual tagLatestVersionResult GetLatestVersionResult() const = 0;
};

}  // namespace ferrovane
