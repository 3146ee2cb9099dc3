// The common table of conf.db, one field per key, in key order (storage/RecordRows.h
// reads it from the table's rows).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ferrovane {

struct tagConfigCommon {
    int secret_id = 0;  // stored enciphered
    int cc_id = 0;
    std::string file_folder;
    int package_type = 1;
    int default_speed = 0;
    int ip_policy = 1;
    int uin_policy = 1;
    int realtime_report = 1;
    int last_version = 0;
    int action_report = 0;
    int update_graphtext = 0;
    int update_webpage = 0;
    int update_bulletin = 0;
    std::string zel_version;
    std::string zel_date;
    std::string game_version;
    std::string ip_policy_url;
    int ip_policy_port = 80;
    std::string uin_policy_url;
    int uin_policy_port = 80;
    std::string viva_policy_open_url;
    std::string viva_policy_close_url;
    int viva_policy_port = 80;
    std::string lastversion_policy_url;
    int lastversion_policy_port = 80;
    std::string realtime_report_policy_url;
    int realtime_report_policy_port = 80;
    std::string action_report_url;
    int action_report_port = 80;
    std::string update_graphtext_url;
    int update_graphtext_port = 80;
    std::string update_webpage_url;
    int update_webpage_port = 80;
    std::string update_bulletin_url;
    int update_bulletin_port = 80;
    std::string regedit_path;
};

}  // namespace ferrovane
