// The user's proxy, as the setting record stores it, as a route for
// libcurl transfers (nimbradl/CurlProxy.h), and the record the
// configuration module holds now.
#pragma once

#include "model/RegSetting.h"
#include "nimbradl/CurlProxy.h"

namespace ferrovane {

// A port beyond 0 … 65535 (a damaged reg.db) is held at the edge.
nimbradl::ProxyRoute ProxyRouteOf(const tagRegSetting& setting);
// The configuration module's current proxy; no proxy of our own without one.
nimbradl::ProxyRoute CurrentProxyRoute();

}  // namespace ferrovane
