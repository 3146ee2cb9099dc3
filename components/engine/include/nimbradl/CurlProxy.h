// How the user's proxy setting maps onto a libcurl transfer: the one mapping
// the engine and the program's own HTTP clients share.
//
//   kind 1 (SOCKS5)  CURLPROXY_SOCKS5_HOSTNAME: the proxy resolves host names
//   kind 3 (HTTP)    CURLPROXY_HTTP, authentication as the proxy offers it,
//                    but never Basic over a plain connection to the proxy
//                    (CURLAUTH_ANYSAFE: Digest, NTLM, Negotiate): Basic sends
//                    the password readable by anyone on the way. An address
//                    "https://..." reaches the proxy over TLS, where Basic is
//                    safe too (CURLAUTH_ANY). A domain is sent NTLM style as
//                    "DOMAIN\user"
//   kind 4 (HTTP, Basic)  as 3, for a proxy the player chose to answer with
//                    Basic (CURLAUTH_BASIC) even over a plain connection
//   kind 0, 5, any other, or no address
//                    no proxy of our own: libcurl's default, the environment's
//                    http_proxy / https_proxy / all_proxy / no_proxy
//
// With a proxy of our own every connection goes through it (no_proxy of the
// environment is not applied). SOCKS5 has no domains: the user goes as typed.
// The password is handed to libcurl only; nothing here logs it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace nimbradl {

// The proxy kinds: the values the program's setting record stores.
inline constexpr std::int32_t kProxyNone = 0;
inline constexpr std::int32_t kProxySocks5 = 1;
inline constexpr std::int32_t kProxyHttp = 3;
inline constexpr std::int32_t kProxyHttpBasic = 4;
inline constexpr std::int32_t kProxySystem = 5;

struct ProxyRoute {
    std::int32_t kind = kProxyNone;
    std::string host;
    std::uint16_t port = 0;  // 0: libcurl's default port of the kind (1080)
    std::string user;
    std::string password;
    std::string domain;

    bool Http() const { return kind == kProxyHttp || kind == kProxyHttpBasic; }
    // True when transfers go through a proxy of our own.
    bool Own() const { return (kind == kProxySocks5 || Http()) && !host.empty(); }
    // The user name as the proxy gets it.
    std::string UserName() const {
        if (Http() && !domain.empty() && !user.empty()) return domain + "\\" + user;
        return user;
    }
};

// True when the proxy's address names TLS to the proxy itself ("https://").
inline bool ProxyOverTls(const std::string& address) {
    constexpr char kScheme[] = "https://";
    if (address.size() < sizeof kScheme - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        const char c = address[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return false;
    }
    return true;
}

// How an HTTP proxy may be answered (CURLOPT_PROXYAUTH): Basic over a plain
// connection only to a proxy the player chose as Basic. SOCKS5 has its own
// user/password method, which this option does not govern.
inline unsigned long ProxyAuthOf(const ProxyRoute& route) {
    if (route.kind == kProxyHttpBasic) return CURLAUTH_BASIC;
    if (route.kind == kProxyHttp) return ProxyOverTls(route.host) ? CURLAUTH_ANY : CURLAUTH_ANYSAFE;
    return CURLAUTH_BASIC;
}

// Sets (or, for no proxy of our own, resets to libcurl's defaults) every
// proxy option of `easy`, so that a reused handle keeps nothing of an
// earlier route.
inline void ApplyProxyRoute(CURL* easy, const ProxyRoute& route) {
    if (!route.Own()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, 0L);
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_NOPROXY, static_cast<const char*>(nullptr));
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, route.host.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(route.port));
    curl_easy_setopt(
        easy, CURLOPT_PROXYTYPE,
        static_cast<long>(route.kind == kProxySocks5 ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    const std::string user = route.UserName();
    if (user.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
    } else {
        // libcurl copies both strings.
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, route.password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(ProxyAuthOf(route)));
}

}  // namespace nimbradl
