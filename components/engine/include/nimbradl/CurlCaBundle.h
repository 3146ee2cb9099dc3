// Which CA bundle HTTPS peers are checked against: the one decision the engine
// and the program's own HTTP clients share.
//
// The bundle is found the way the curl program finds one: CURL_CA_BUNDLE, then
// SSL_CERT_FILE; without either, libcurl's default (the system's store). The
// library itself reads neither variable, so every client hands the result to
// CURLOPT_CAINFO. Read once when a client is set up: getenv is not safe
// against a concurrent setenv.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <string>

namespace nimbradl {

inline std::string CaBundleFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// Certificates and host names checked, against `caBundle` when one is named.
inline void ApplyPeerVerification(CURL* easy, const std::string& caBundle) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
}

}  // namespace nimbradl
