#include "net/Policies.h"

#include "net/Signing.h"

namespace ferrovane {
namespace {

std::string Head(const std::string& host, const std::string& path) {
    return "POST" + host + path + "?";
}

// retcode, then speedup/speedtype/speed only when all three have their types.
void ParseSpeedUp(const std::string& body, tagSpeedUpReply& reply) {
    reply.retcode = -1;
    const auto json = ParseJsonObject(body);
    reply.retcode = ReadRetcode(json);
    if (reply.retcode != 0) return;
    const Json::Value& object = (*json)["object"];
    if (!object.isObject()) return;
    const Json::Value& speedup = object["speedup"];
    const Json::Value& speedtype = object["speedtype"];
    const Json::Value& speed = object["speed"];
    if (!IsJsonBool(speedup) || !IsJsonInt(speedtype) || !IsJsonInt(speed)) return;
    reply.speedup = speedup.asBool();
    reply.speedtype = speedtype.asInt();
    reply.speed = speed.asInt();
}

}  // namespace

std::string CIPPolicy::BuildRequest(const std::string& host, const std::string& path) const {
    const std::string text = Head(host, path) + "bizid=" + std::to_string(bizid) + "&guid=" + guid +
                             "&seckey=" + m_seckey + "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["bizid"] = bizid;
    body["guid"] = guid;
    body["seckey"] = m_seckey;
    body["user_id"] = m_userId;
    body["signature"] = SignText(text);
    return WriteCompactJson(body);
}

void CIPPolicy::ParseReply(const std::string& body) { ParseSpeedUp(body, *this); }

std::string CUinPolicy::BuildRequest(const std::string& host, const std::string& path) const {
    // "&uin" is followed by the number directly: the servers sign it so.
    const std::string text = Head(host, path) + "bizid=" + std::to_string(bizid) + "&guid=" + guid +
                             "&seckey=" + m_seckey + "&uin" + uin + "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["bizid"] = bizid;
    body["guid"] = guid;
    body["seckey"] = m_seckey;
    body["uin"] = uin;
    body["user_id"] = m_userId;
    body["signature"] = SignText(text);
    return WriteCompactJson(body);
}

void CUinPolicy::ParseReply(const std::string& body) { ParseSpeedUp(body, *this); }

void CUinPolicy::Reset() {
    retcode = -1;
    speedup = false;
    speedtype = 0;
    speed = 500;
}

std::string CVivaPolicy::BuildRequest(const std::string& host, const std::string& path,
                                      const std::string& state) const {
    std::string text = Head(host, path) + "bizid=" + std::to_string(bizid) +
                       "&dltool=" + std::to_string(dltool) + "&guid=" + guid +
                       "&seckey=" + m_seckey + "&dial_acct" + dial_acct;
    if (!state.empty()) text += "&state=" + state;
    text += "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["bizid"] = bizid;
    body["dltool"] = dltool;
    body["guid"] = guid;
    body["seckey"] = m_seckey;
    body["dial_acct"] = dial_acct;
    if (!state.empty()) body["state"] = state;
    body["user_id"] = m_userId;
    body["signature"] = SignText(text);
    return WriteCompactJson(body);
}

void CVivaPolicy::ParseOpenReply(const std::string& body) {
    retcode = -1;
    const auto json = ParseJsonObject(body);
    retcode = ReadRetcode(json);
    if (retcode != 0) return;
    const Json::Value& object = (*json)["object"];
    if (object.isObject() && object["dial_acct"].isString())
        dial_acct = object["dial_acct"].asString();
}

int CVivaPolicy::ParseCloseReply(const std::string& body) {
    return ReadRetcode(ParseJsonObject(body));
}

std::string CLatestVersionPolicy::BuildRequest(const std::string& host,
                                               const std::string& path) const {
    const std::string text = Head(host, path) + "bizid=" + std::to_string(bizid) +
                             "&client_version=" + client_version +
                             "&dltool=" + std::to_string(dltool) + "&pkg_type=" + pkg_type +
                             "&sub_type=" + std::to_string(sub_type) +
                             "&target_version=" + target_version + "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["bizid"] = bizid;
    body["dltool"] = dltool;
    body["pkg_type"] = pkg_type;
    body["sub_type"] = sub_type;
    body["target_version"] = target_version;
    body["client_version"] = client_version;
    body["user_id"] = m_userId;
    body["signature"] = SignText(text);
    return WriteCompactJson(body);
}

void CLatestVersionPolicy::ParseReply(const std::string& body) {
    retcode = -1;
    const auto json = ParseJsonObject(body);
    retcode = ReadRetcode(json);
    if (retcode != 0) return;
    const Json::Value& object = (*json)["object"];
    if (!object.isObject()) return;
    for (const char* key : {"size", "md5", "url", "save_as", "version_id"})
        if (!object[key].isString()) return;
    size = object["size"].asString();
    md5 = object["md5"].asString();
    url = object["url"].asString();
    save_as = object["save_as"].asString();
    version_id = object["version_id"].asString();
}

void CLatestVersionPolicy::ResetResults() {
    retcode = -1;
    size.clear();
    url.clear();
    save_as.clear();
    md5.clear();
    version_id.clear();
}

std::string CRealtimeReportPolicy::BuildRequest(const std::string& host,
                                                const std::string& path) const {
    const std::string text =
        Head(host, path) + "guid=" + guid + "&dltool=" + std::to_string(dltool) +
        "&bizid=" + std::to_string(bizid) + "&uin=" + uin +
        "&curr_speed=" + std::to_string(curr_speed) + "&avg_speed=" + std::to_string(avg_speed) +
        "&dial_acct=" + dial_acct + "&size_left=" + RealSignText(size_left) +
        "&vip_level=" + std::to_string(vip_level) + "&vip_type=" + std::to_string(vip_type) +
        "&time_elapse=" + std::to_string(time_elapse) +
        "&download_elapse=" + std::to_string(download_elapse) +
        "&speed_limited=" + std::to_string(speed_limited) +
        "&period_size=" + RealSignText(period_size) +
        "&viva_enable=" + std::to_string(viva_enable) +
        "&client_status=" + std::to_string(client_status) +
        "&total_size=" + RealSignText(total_size) + "&version_id=" + version_id +
        "&flag=" + std::to_string(flag) + "&user_id=" + m_userId;
    Json::Value body(Json::objectValue);
    body["guid"] = guid;
    body["dltool"] = dltool;
    body["bizid"] = bizid;
    body["uin"] = uin;
    body["curr_speed"] = curr_speed;
    body["avg_speed"] = avg_speed;
    body["dial_acct"] = dial_acct;
    body["size_left"] = size_left;
    body["vip_level"] = vip_level;
    body["vip_type"] = vip_type;
    body["time_elapse"] = Json::UInt(time_elapse);
    body["download_elapse"] = Json::UInt(download_elapse);
    body["speed_limited"] = speed_limited;
    body["period_size"] = period_size;
    body["viva_enable"] = viva_enable;
    body["client_status"] = client_status;
    body["total_size"] = total_size;
    body["version_id"] = version_id;
    body["flag"] = flag;
    body["user_id"] = m_userId;
    body["signature"] = SignText(text);
    return WriteCompactJson(body);
}

void CRealtimeReportPolicy::ParseReply(const std::string& body) {
    retcode = -1;
    const auto json = ParseJsonObject(body);
    retcode = ReadRetcode(json);
    if (retcode != 0) return;
    speed = -1;
    const Json::Value& object = (*json)["object"];
    int value = 0;
    if (object.isObject() && ReadJsonInt(object, "speed", value)) speed = value;
}

}  // namespace ferrovane
