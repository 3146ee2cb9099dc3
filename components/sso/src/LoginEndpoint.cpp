#include "LoginEndpoint.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace vsso {
namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

using CurlText = std::unique_ptr<char, TextFree>;

CurlText Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

// The host as curl names it: an IPv6 address in brackets, names in lower case.
bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    if (host == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

}  // namespace

LoginEndpoint JudgeLoginEndpoint(const std::string& url) {
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // No scheme guessed: "login.example/sso" is no address of ours.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return LoginEndpoint::Unusable;
    const CurlText scheme = Part(parsed.get(), CURLUPART_SCHEME);
    const CurlText host = Part(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host) return LoginEndpoint::Unusable;
    const std::string schemeName = Lower(scheme.get());
    if (schemeName == "https") return LoginEndpoint::Https;
    if (schemeName != "http") return LoginEndpoint::Unusable;
    return IsLoopbackHost(Lower(host.get())) ? LoginEndpoint::LoopbackHttp
                                             : LoginEndpoint::PlainHttp;
}

}  // namespace vsso
