// Linked only into the test builds of the programs (ferrovane-cli-standin,
// ferrovane-probed), which are never installed: before main, the root's
// settings are taken from the test's environment, so the programs report to
// the stand-ins a test started on ports of its own.
//   FERROVANE_TEST_QOS_HOST, FERROVANE_TEST_QOS_PORT  the QoS service
//   FERROVANE_TEST_REPORT_PERIOD_MS                    the report timers (100 ... 60000 ms)
//   FERROVANE_TEST_MOVE_RATE                           a move's pace in bytes/s (0: unpaced)
#include <cstdlib>
#include <string>

#include "ui/common/ModuleParts.h"

namespace ferrovane {
namespace {

long NumberFromEnvironment(const char* name, long low, long high, long otherwise) {
    const char* value = std::getenv(name);
    if (!value || !*value) return otherwise;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return *end == '\0' && number >= low && number <= high ? number : otherwise;
}

bool ApplyTestEnvironment() {
    CRootSettings& settings = RootSettings();
    if (const char* host = std::getenv("FERROVANE_TEST_QOS_HOST"); host && *host)
        settings.qos.host = host;
    settings.qos.port = static_cast<int>(
        NumberFromEnvironment("FERROVANE_TEST_QOS_PORT", 1, 65535, settings.qos.port));
    settings.reportTimerPeriodMs = static_cast<platform::UINT>(
        NumberFromEnvironment("FERROVANE_TEST_REPORT_PERIOD_MS", 100, timer::kRootTimerPeriodMs,
                              settings.reportTimerPeriodMs));
    settings.moveBytesPerSecond = static_cast<std::uint64_t>(
        NumberFromEnvironment("FERROVANE_TEST_MOVE_RATE", 0, 1L << 40, 0));
    return true;
}

[[maybe_unused]] const bool g_applied = ApplyTestEnvironment();

}  // namespace
}  // namespace ferrovane
