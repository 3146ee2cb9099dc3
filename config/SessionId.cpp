#include "config/SessionId.h"

#include <openssl/evp.h>

#include <cstdio>

namespace ferrovane {

std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string MakeSessionId(const std::string& gameVersion, const std::string& adapterText,
                          std::int64_t secondsNow) {
    return Md5Hex(gameVersion + adapterText + std::to_string(secondsNow));
}

}  // namespace ferrovane
