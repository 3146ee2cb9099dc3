// Request and reply payloads of the network client: a tagRemotePolicy record
// under a request id (odd, 0x3401 … 0x3415) or its reply id (request + 1).
#pragma once

#include <cstdint>
#include <memory>

#include "core/CallBackInfo.h"
#include "model/RemotePolicy.h"

namespace ferrovane {

inline std::shared_ptr<CCallBackInfo<tagRemotePolicy>> MakePolicyPayload(std::int32_t id,
                                                                         tagRemotePolicy record,
                                                                         std::int32_t limit = 0) {
    auto payload = MakeRawEvent(id, std::move(record));
    payload->value1 = limit;
    return payload;
}

// The record of a request or reply; null for a bare tick or another type.
inline tagRemotePolicy* PolicyRecord(const PayloadPtr& payload) {
    return payload ? PayloadValue<tagRemotePolicy>(payload) : nullptr;
}

}  // namespace ferrovane
