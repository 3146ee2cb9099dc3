#include "core/LogModule.h"
#include "storage/ConfigKeys.h"
#include "storage/NumberText.h"
#include "storage/RecordRows.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

using Values = std::map<std::string, std::string>;

void TakeInt(const Values& values, const char* name, int& field) {
    auto it = values.find(name);
    if (it == values.end()) return;
    LogStoredNumber(ReadStoredInt32(it->second, field), name, it->second);
}

void TakeSwitch(const Values& values, const char* name, bool& field) {
    int number = field ? 1 : 0;
    TakeInt(values, name, number);
    field = number > 0;
}

void TakeText(const Values& values, const char* name, std::string& field) {
    if (auto it = values.find(name); it != values.end()) field = it->second;
}

}  // namespace

tagRegSetting RegSettingFromMap(const Values& values) {
    tagRegSetting setting;
    TakeSwitch(values, key::kDownloadLimit, setting.download_limit);
    TakeInt(values, key::kDownloadSpeed, setting.download_speed);
    TakeSwitch(values, key::kUploadLimit, setting.upload_limit);
    TakeInt(values, key::kUploadSpeed, setting.upload_speed);
    TakeInt(values, key::kProxyType, setting.proxy_type);
    TakeText(values, key::kProxyIp, setting.proxy_ip);
    TakeInt(values, key::kProxyPort, setting.proxy_port);
    TakeText(values, key::kProxyUser, setting.proxy_user);
    TakeText(values, key::kProxyPwd, setting.proxy_pwd);
    TakeText(values, key::kProxyDomain, setting.proxy_domain);
    TakeText(values, key::kSpeedSchedule, setting.speed_schedule);
    TakeSwitch(values, key::kMeteredAllowed, setting.metered_allowed);
    TakeSwitch(values, key::kLanPeers, setting.lan_peers);
    TakeSwitch(values, key::kLanShare, setting.lan_share);
    TakeSwitch(values, key::kBackgroundMode, setting.background_mode);
    return setting;
}

std::vector<std::pair<std::string, std::string>> RegSettingEntries(const tagRegSetting& setting) {
    return {
        {key::kDownloadLimit, setting.download_limit ? "1" : "0"},
        {key::kDownloadSpeed, std::to_string(setting.download_speed)},
        {key::kUploadLimit, setting.upload_limit ? "1" : "0"},
        {key::kUploadSpeed, std::to_string(setting.upload_speed)},
        {key::kProxyType, std::to_string(setting.proxy_type)},
        {key::kProxyIp, setting.proxy_ip},
        {key::kProxyPort, std::to_string(setting.proxy_port)},
        {key::kProxyUser, setting.proxy_user},
        {key::kProxyPwd, setting.proxy_pwd},
        {key::kProxyDomain, setting.proxy_domain},
        {key::kSpeedSchedule, setting.speed_schedule},
        {key::kMeteredAllowed, setting.metered_allowed ? "1" : "0"},
        {key::kLanPeers, setting.lan_peers ? "1" : "0"},
        {key::kLanShare, setting.lan_share ? "1" : "0"},
        {key::kBackgroundMode, setting.background_mode ? "1" : "0"},
    };
}

}  // namespace ferrovane
