// One HTTP exchange of the report module: where to POST, the JSON body, and
// the reply body as the server sent it. Travels inside the request payload to
// the network client and comes back in the reply payload.
//
// `authenticated`: the reply came whole over HTTPS from a server whose
// certificate and host name were verified. The network client alone sets it.
#pragma once

#include <string>

namespace ferrovane {

struct tagRemotePolicy {
    std::string url;       // scheme, host and path
    int port = 80;         // passed to the HTTP library as the port option
    std::string request;   // the JSON body
    std::string response;  // the reply body, bytes as received
    bool authenticated = false;
};

}  // namespace ferrovane
