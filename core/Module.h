// A back-end module: a worker-thread object that joins the bus in Start.
#pragma once

#include <string>

namespace ferrovane {

class IModule {
public:
    virtual ~IModule() = default;
    // Starts the worker, subscribes the module's ids, fills its handler map,
    // then does the module's own start-up work.
    virtual void Start() = 0;
    // Unsubscribes every id Start subscribed; the worker keeps running.
    virtual void Stop() = 0;
};

// Registry names.
inline constexpr const char* kDatabaseModuleName = "Vantor.ZEL.Database";
inline constexpr const char* kSsoModuleName = "Vantor.ZEL.SSO";
inline constexpr const char* kConfigModuleName = "Vantor.ZEL.Config";
inline constexpr const char* kDownloadModuleName = "Vantor.ZEL.Download";
inline constexpr const char* kReportModuleName = "Vantor.ZEL.Report";

}  // namespace ferrovane
