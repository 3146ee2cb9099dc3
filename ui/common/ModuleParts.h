// The back-end modules every front end starts, in the root's slots.
#pragma once

#include <cstdint>

#include "core/ZELCRoot.h"
#include "net/XqosClient.h"

namespace ferrovane {

// What the root's parts are made with. The shipped programs keep these
// values: the packaged QoS service and the one-minute report timers. Only the
// test builds of the programs (tests/support/TestBuildSettings.cpp, never
// installed) change them, before main, for the local stand-ins.
struct CRootSettings {
    QosService qos = PackagedQosService();
    platform::UINT reportTimerPeriodMs = timer::kRootTimerPeriodMs;
    // The pace of a move of the game across file systems (0: as fast as the
    // disks go): the test build slows it so that a test catches it half way.
    std::uint64_t moveBytesPerSecond = 0;
};
CRootSettings& RootSettings();

CRootParts DefaultRootParts();

}  // namespace ferrovane
