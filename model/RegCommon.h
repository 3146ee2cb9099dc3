// The common table of reg.db.
#pragma once

#include <map>
#include <string>

namespace ferrovane {

struct tagRegCommon {
    std::string download_path;  // the download folder, ending with '/'
    std::string session_id;
    std::string session_date;
};

}  // namespace ferrovane
