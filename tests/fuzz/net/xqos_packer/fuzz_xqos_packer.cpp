// The QoS packer on any record: a packet within 20156 bytes that unpacks to
// the same integers and texts, or nothing; the get-reply reader on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/XqosPacket.h"

namespace {

std::string Take(const std::uint8_t*& data, std::size_t& size) {
    if (size == 0) return {};
    std::size_t length = data[0];
    ++data;
    --size;
    length = length * 2 < size ? length * 2 : size;  // up to 510 bytes: past every bound
    std::string text(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrovane;
    if (xqos::UnpackGetReply(data, size, 7)) {
        // Only a whole, consistent Cmd 4 reply with that sequence gets here.
        if (size < xqos::kHeadLen) std::abort();
    }
    tagXqosData record;
    for (auto& value : record.ints) {
        if (size < 4) break;
        std::memcpy(&value, data, 4);
        data += 4;
        size -= 4;
    }
    record.uin = Take(data, size);
    record.actions = {Take(data, size), Take(data, size)};
    record.version = Take(data, size);
    record.adapter = Take(data, size);
    record.session = Take(data, size);
    record.errorCodes = Take(data, size);
    record.fileList = Take(data, size);

    const auto packet = xqos::PackReport(record, 99);
    if (!packet) return 0;
    if (packet->size() > xqos::kMaxPacket) std::abort();
    const auto back = xqos::UnpackReport(packet->data(), packet->size());
    if (!back || back->seq != 99 || back->ints.size() != 30) std::abort();
    for (std::size_t i = 0; i < record.ints.size(); ++i)
        if (back->ints[i] != record.ints[i]) std::abort();
    if (back->strings != xqos::ReportStrings(record)) std::abort();
    return 0;
}
