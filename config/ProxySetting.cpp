#include "config/ProxySetting.h"

#include <algorithm>

#include "config/ConfigFacade.h"

namespace ferrovane {

nimbradl::ProxyRoute ProxyRouteOf(const tagRegSetting& setting) {
    nimbradl::ProxyRoute route;
    route.kind = setting.proxy_type;
    route.host = setting.proxy_ip;
    route.port = static_cast<std::uint16_t>(std::clamp(setting.proxy_port, 0, 65535));
    route.user = setting.proxy_user;
    route.password = setting.proxy_pwd;
    route.domain = setting.proxy_domain;
    return route;
}

nimbradl::ProxyRoute CurrentProxyRoute() {
    return ConfigRunning() ? ProxyRouteOf(ConfigUserSetting()) : nimbradl::ProxyRoute{};
}

}  // namespace ferrovane
