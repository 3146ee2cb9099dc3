#include "storage/ConfigKeys.h"
#include "storage/RecordRows.h"

namespace ferrovane {

tagRegCommon RegCommonFromMap(const std::map<std::string, std::string>& values) {
    tagRegCommon common;
    auto take = [&](const char* name, std::string& field) {
        if (auto it = values.find(name); it != values.end()) field = it->second;
    };
    take(key::kDownloadPath, common.download_path);
    take(key::kSessionId, common.session_id);
    take(key::kSessionDate, common.session_date);
    return common;
}

}  // namespace ferrovane
