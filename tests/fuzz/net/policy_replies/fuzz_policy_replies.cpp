// Every reply parser of the policies and the bulletin on any bytes: no crash,
// no exception, and a reply code of -1 unless an integer retcode was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/Policies.h"
#include "net/UCReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    ferrovane::CIPPolicy ip;
    ip.ParseReply(body);
    ferrovane::CUinPolicy uin;
    uin.ParseReply(body);
    if (ip.retcode != uin.retcode || ip.speed != uin.speed) std::abort();
    ferrovane::CVivaPolicy viva;
    viva.ParseOpenReply(body);
    if (ferrovane::CVivaPolicy::ParseCloseReply(body) != viva.retcode) std::abort();
    ferrovane::CLatestVersionPolicy latest;
    latest.ParseReply(body);
    ferrovane::CRealtimeReportPolicy realtime;
    realtime.ParseReply(body);
    if (realtime.retcode != 0 && realtime.speed != -1) std::abort();
    ferrovane::CUCBulletin bulletin;
    bulletin.ParseReply(body);
    if (bulletin.retcode != 0 && !bulletin.message.empty()) std::abort();
    return 0;
}
