// What every signed request shares: the client credentials, the URL split,
// the HMAC-SHA1 + Base64 signature, the compact JSON body and the exact
// reading of JSON replies.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace ferrovane {

inline constexpr const char* kClientSecKey = "5678kmqa9tw";
inline constexpr const char* kClientUserId = "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq";
inline constexpr const char* kClientSigningKey = "Lm4NbVcX2ZaSdFgH6JkLqWeRtY8UiOp1";

// "http://host:81/a/b?c" -> host "host:81", path "/a/b?c". False when "://"
// or the "/" after the host is missing or either half is empty.
bool SplitPolicyUrl(const std::string& url, std::string& host, std::string& path);

// Standard Base64 of HMAC-SHA1(signing key, text): 28 characters.
std::string SignText(std::string_view text);

// A real number as the realtime report writes it into the string to sign:
// 1234.56 -> "1234.6", 0.004 -> "0.0", -1 -> "-1.0", 35000000 -> "3.5".
std::string RealSignText(double value);

// The compact writer's text (members in ascending key order) and a line feed.
std::string WriteCompactJson(const Json::Value& body);

// The reply as a JSON object; nothing when it does not parse or is not an object.
std::optional<Json::Value> ParseJsonObject(const std::string& text);

// Exact type checks: a JSON integer that fits 32 bits, a boolean, a string.
bool ReadJsonInt(const Json::Value& object, const char* key, int& value);
bool IsJsonInt(const Json::Value& value);
bool IsJsonBool(const Json::Value& value);

// A reply body for a log line: at most 8 KiB of it, so a server cannot fill
// the log with one answer.
std::string LoggedBody(const std::string& body);

// The reply's integer "retcode", or -1 when the body does not parse or has none.
int ReadRetcode(const std::optional<Json::Value>& reply);

}  // namespace ferrovane
