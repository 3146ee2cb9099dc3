#include "net/Signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

namespace ferrovane {

bool SplitPolicyUrl(const std::string& url, std::string& host, std::string& path) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const auto hostStart = scheme + 3;
    const auto slash = url.find('/', hostStart);
    if (slash == std::string::npos) return false;
    std::string foundHost = url.substr(hostStart, slash - hostStart);
    std::string foundPath = url.substr(slash);
    if (foundHost.empty() || foundPath.empty()) return false;
    host = std::move(foundHost);
    path = std::move(foundPath);
    return true;
}

std::string SignText(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const std::string_view key = kClientSigningKey;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digestLength);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string RealSignText(double value) {
    double rounded = 0;
    if (!(std::fabs(value) - 0.01 < 0.000001)) {
        char fixed[400];
        std::snprintf(fixed, sizeof(fixed), "%.1f", value);
        rounded = std::strtod(fixed, nullptr);
        rounded += value < 0 ? -0.05 : 0.05;
    }
    std::ostringstream stream;
    stream << rounded;
    std::string text = stream.str();
    const auto point = text.find('.');
    if (point == std::string::npos) return text + ".0";
    if (point + 1 >= text.size()) return text + "0";
    return text.substr(0, point + 2);
}

std::string WriteCompactJson(const Json::Value& body) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, body) + "\n";
}

std::optional<Json::Value> ParseJsonObject(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // The reader throws when nesting passes the stack limit: that is one more
    // body that does not parse, never a crash of the worker.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return {};
    } catch (const std::exception&) {
        return {};
    }
    if (!value.isObject()) return {};
    return value;
}

bool IsJsonInt(const Json::Value& value) {
    if (value.type() == Json::intValue) return value.isInt();
    if (value.type() == Json::uintValue) return value.isInt();
    return false;
}

bool IsJsonBool(const Json::Value& value) { return value.type() == Json::booleanValue; }

bool ReadJsonInt(const Json::Value& object, const char* key, int& value) {
    if (!object.isObject() || !object.isMember(key)) return false;
    const Json::Value& member = object[key];
    if (!IsJsonInt(member)) return false;
    value = member.asInt();
    return true;
}

std::string LoggedBody(const std::string& body) {
    constexpr std::size_t kMaxLogged = 8192;
    if (body.size() <= kMaxLogged) return body;
    return body.substr(0, kMaxLogged) + "... (" + std::to_string(body.size()) + " bytes)";
}

int ReadRetcode(const std::optional<Json::Value>& reply) {
    int code = -1;
    if (!reply || !ReadJsonInt(*reply, "retcode", code)) return -1;
    return code;
}

}  // namespace ferrovane
