#include "net/UCReport.h"

#include <algorithm>

#include "net/Signing.h"

namespace ferrovane {
namespace {

Json::Value ActionJson(const CUCAction& action) {
    Json::Value item(Json::objectValue);
    item["button_object"] = action.button_object;
    item["button_name"] = action.button_name;
    item["cascade_button"] = action.cascade_button;
    item["cascade_father"] = action.cascade_father;
    item["cascade_son"] = action.cascade_son;
    item["event_time"] = action.event_time;
    item["action"] = action.action;
    item["action_result"] = action.action_result;
    item["action_return"] = action.action_return;
    item["elapse_from_start"] = action.elapse_from_start;
    item["total_download_size"] = action.total_download_size;
    item["is_resume"] = action.is_resume;
    return item;
}

// retcode, and the message only with retcode 0.
void ParseMessageReply(const std::string& body, int& retcode, std::string& message) {
    retcode = -1;
    const auto json = ParseJsonObject(body);
    retcode = ReadRetcode(json);
    if (retcode == 0 && (*json)["message"].isString()) message = (*json)["message"].asString();
}

}  // namespace

std::string ElapseText(long long seconds) { return std::to_string(seconds) + "."; }

std::string CUCActionSum::ActionListText() const {
    if (actions.empty()) return {};
    Json::Value list(Json::arrayValue);
    for (const auto& action : actions) list.append(ActionJson(action));
    std::string text = WriteCompactJson(list);
    std::replace(text.begin(), text.end(), '"', '\'');
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

std::string CUCActionSum::BuildRequest() const {
    const std::string list = ActionListText();
    const std::string text = "POST" + host + path + "?bizid=" + std::to_string(bizid) +
                             "&dltool=" + std::to_string(dltool) + "&guid=" + guid + "&uin=" + uin +
                             "&report_time=" + report_time + "&actions=" + list +
                             "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["actions"] = list;
    body["bizid"] = bizid;
    body["dltool"] = dltool;
    body["guid"] = guid;
    body["report_time"] = report_time;
    body["signature"] = SignText(text);
    body["uin"] = uin;
    body["user_id"] = m_userId;
    return WriteCompactJson(body);
}

void CUCActionSum::ParseReply(const std::string& body, int sent) {
    ParseMessageReply(body, retcode, message);
    if (retcode != 0 || sent <= 0) return;
    if (actions.size() < static_cast<std::size_t>(sent)) return;
    actions.erase(actions.begin(), actions.begin() + sent);
}

std::string CUCBulletin::BuildRequest() const {
    const std::string text =
        "POST" + host + path + "?ccid=" + std::to_string(ccid) + "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["ccid"] = ccid;
    body["signature"] = SignText(text);
    body["user_id"] = m_userId;
    return WriteCompactJson(body);
}

void CUCBulletin::ParseReply(const std::string& body) { ParseMessageReply(body, retcode, message); }

}  // namespace ferrovane
