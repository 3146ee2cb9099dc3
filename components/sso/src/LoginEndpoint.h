// Whether the component may send a login to its endpoint. The password (or
// the remembered token) travels in the request body: over plain http anyone
// on the way reads it, so plain http is taken only for this machine's own
// address (a stand-in for tests), https everywhere.
#pragma once

#include <string>

namespace vsso {

enum class LoginEndpoint {
    Https,         // taken
    LoopbackHttp,  // http to 127.0.0.0/8, ::1 or localhost: taken
    PlainHttp,     // http to another machine: refused
    Unusable,      // not an http(s) address at all: refused
};

// Read with libcurl's own URL parser, as the transfer will read it.
LoginEndpoint JudgeLoginEndpoint(const std::string& url);

inline bool LoginEndpointTaken(LoginEndpoint endpoint) {
    return endpoint == LoginEndpoint::Https || endpoint == LoginEndpoint::LoopbackHttp;
}

}  // namespace vsso
