// The shared records (model/) from and to the key/value rows of conf.db's and
// reg.db's common and setting tables. Unknown keys are ignored; a missing or
// unreadable number keeps its default.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/ConfigCommon.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"

namespace ferrovane {

// Every key of conf.db's common table, in record order.
const std::vector<std::string>& ConfigCommonKeys();
// True for the keys whose value is a number.
bool IsNumericConfigKey(const std::string& name);

// `values` with "secret_id" already deciphered to decimal text.
tagConfigCommon ConfigCommonFromMap(const std::map<std::string, std::string>& values);

tagRegCommon RegCommonFromMap(const std::map<std::string, std::string>& values);

tagRegSetting RegSettingFromMap(const std::map<std::string, std::string>& values);
// Every key with its stored text, in saving order (limits as "1" or "0").
std::vector<std::pair<std::string, std::string>> RegSettingEntries(const tagRegSetting& setting);

}  // namespace ferrovane
