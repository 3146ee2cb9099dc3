#include <algorithm>
#include <array>

#include "core/LogModule.h"
#include "storage/ConfigKeys.h"
#include "storage/NumberText.h"
#include "storage/RecordRows.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

struct IntField {
    const char* name;
    int tagConfigCommon::*field;
};
struct TextField {
    const char* name;
    std::string tagConfigCommon::*field;
};

constexpr std::array kIntFields = {
    IntField{key::kSecretId, &tagConfigCommon::secret_id},
    IntField{key::kCcId, &tagConfigCommon::cc_id},
    IntField{key::kPackageType, &tagConfigCommon::package_type},
    IntField{key::kDefaultSpeed, &tagConfigCommon::default_speed},
    IntField{key::kIpPolicy, &tagConfigCommon::ip_policy},
    IntField{key::kUinPolicy, &tagConfigCommon::uin_policy},
    IntField{key::kRealtimeReport, &tagConfigCommon::realtime_report},
    IntField{key::kLastVersion, &tagConfigCommon::last_version},
    IntField{key::kActionReport, &tagConfigCommon::action_report},
    IntField{key::kUpdateGraphtext, &tagConfigCommon::update_graphtext},
    IntField{key::kUpdateWebpage, &tagConfigCommon::update_webpage},
    IntField{key::kUpdateBulletin, &tagConfigCommon::update_bulletin},
    IntField{key::kIpPolicyPort, &tagConfigCommon::ip_policy_port},
    IntField{key::kUinPolicyPort, &tagConfigCommon::uin_policy_port},
    IntField{key::kVivaPolicyPort, &tagConfigCommon::viva_policy_port},
    IntField{key::kLastversionPolicyPort, &tagConfigCommon::lastversion_policy_port},
    IntField{key::kRealtimeReportPolicyPort, &tagConfigCommon::realtime_report_policy_port},
    IntField{key::kActionReportPort, &tagConfigCommon::action_report_port},
    IntField{key::kUpdateGraphtextPort, &tagConfigCommon::update_graphtext_port},
    IntField{key::kUpdateWebpagePort, &tagConfigCommon::update_webpage_port},
    IntField{key::kUpdateBulletinPort, &tagConfigCommon::update_bulletin_port},
};

constexpr std::array kTextFields = {
    TextField{key::kFileFolder, &tagConfigCommon::file_folder},
    TextField{key::kZelVersion, &tagConfigCommon::zel_version},
    TextField{key::kZelDate, &tagConfigCommon::zel_date},
    TextField{key::kGameVersion, &tagConfigCommon::game_version},
    TextField{key::kIpPolicyUrl, &tagConfigCommon::ip_policy_url},
    TextField{key::kUinPolicyUrl, &tagConfigCommon::uin_policy_url},
    TextField{key::kVivaPolicyOpenUrl, &tagConfigCommon::viva_policy_open_url},
    TextField{key::kVivaPolicyCloseUrl, &tagConfigCommon::viva_policy_close_url},
    TextField{key::kLastversionPolicyUrl, &tagConfigCommon::lastversion_policy_url},
    TextField{key::kRealtimeReportPolicyUrl, &tagConfigCommon::realtime_report_policy_url},
    TextField{key::kActionReportUrl, &tagConfigCommon::action_report_url},
    TextField{key::kUpdateGraphtextUrl, &tagConfigCommon::update_graphtext_url},
    TextField{key::kUpdateWebpageUrl, &tagConfigCommon::update_webpage_url},
    TextField{key::kUpdateBulletinUrl, &tagConfigCommon::update_bulletin_url},
    TextField{key::kRegeditPath, &tagConfigCommon::regedit_path},
};

}  // namespace

const std::vector<std::string>& ConfigCommonKeys() {
    static const std::vector<std::string> keys = [] {
        // Record order: the position of each field in tagConfigCommon.
        std::vector<std::pair<std::size_t, std::string>> ordered;
        const tagConfigCommon probe;
        const auto offset = [&](const void* field) {
            return static_cast<std::size_t>(static_cast<const char*>(field) -
                                            reinterpret_cast<const char*>(&probe));
        };
        for (const auto& [name, field] : kIntFields)
            ordered.emplace_back(offset(&(probe.*field)), name);
        for (const auto& [name, field] : kTextFields)
            ordered.emplace_back(offset(&(probe.*field)), name);
        std::sort(ordered.begin(), ordered.end());
        std::vector<std::string> names;
        for (auto& entry : ordered) names.push_back(std::move(entry.second));
        return names;
    }();
    return keys;
}

bool IsNumericConfigKey(const std::string& name) {
    return std::any_of(kIntFields.begin(), kIntFields.end(),
                       [&](const IntField& field) { return name == field.name; });
}

tagConfigCommon ConfigCommonFromMap(const std::map<std::string, std::string>& values) {
    tagConfigCommon common;
    for (const auto& [name, field] : kIntFields) {
        auto it = values.find(name);
        if (it == values.end()) continue;
        LogStoredNumber(ReadStoredInt32(it->second, common.*field), name, it->second);
    }
    for (const auto& [name, field] : kTextFields) {
        if (auto it = values.find(name); it != values.end()) common.*field = it->second;
    }
    return common;
}

}  // namespace ferrovane
