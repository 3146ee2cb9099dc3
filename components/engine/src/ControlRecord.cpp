#include "ControlRecord.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace nimbradl {
namespace {

constexpr char kMagic[8] = {'N', 'D', 'L', 'T', 'T', 'D', '\0', '\1'};
// Version 1 had no `written` ranges and no boot id; it is still read.
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::uint32_t kFormatVersionFlushedOnly = 1;
constexpr std::size_t kBootIdLength = 64;
// magic, version, payload size, checksum.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 4;

std::uint32_t Crc32(const char* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

class Writer {
public:
    void U32(std::uint32_t v) { Raw(&v, sizeof v); }
    void U64(std::uint64_t v) { Raw(&v, sizeof v); }
    void Text(const std::string& s) {
        U32(static_cast<std::uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void Raw(const void* p, std::size_t n) {
        const char* c = static_cast<const char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    std::vector<char> bytes;
};

class Reader {
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}
    bool U32(std::uint32_t& v) { return Raw(&v, sizeof v); }
    bool U64(std::uint64_t& v) { return Raw(&v, sizeof v); }
    bool Text(std::string& s) {
        std::uint32_t n = 0;
        if (!U32(n) || n > kMaxValidatorLength || n > m_size - m_pos) {
            return false;
        }
        s.assign(m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool Raw(void* p, std::size_t n) {
        if (n > m_size - m_pos) {
            return false;
        }
        std::memcpy(p, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

std::vector<ByteRange> RangesThatFit(const RangeSet& completed, std::size_t room) {
    std::vector<ByteRange> ranges = completed.Ranges();
    const std::size_t fit = room / (2 * sizeof(std::uint64_t));
    if (ranges.size() > fit) {
        std::sort(ranges.begin(), ranges.end(),
                  [](const ByteRange& a, const ByteRange& b) { return a.Size() > b.Size(); });
        ranges.resize(fit);
    }
    return ranges;
}

void PutRanges(Writer& payload, const std::vector<ByteRange>& ranges) {
    payload.U32(static_cast<std::uint32_t>(ranges.size()));
    for (const ByteRange& r : ranges) {
        payload.U64(r.begin);
        payload.U64(r.end);
    }
}

bool GetRanges(Reader& payload, std::uint64_t length, RangeSet& into) {
    std::uint32_t count = 0;
    if (!payload.U32(count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        ByteRange r;
        if (!payload.U64(r.begin) || !payload.U64(r.end) || r.begin > r.end || r.end > length) {
            return false;
        }
        into.Add(r);
    }
    return true;
}

}  // namespace

const std::string& CurrentBootId() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text.substr(0, kBootIdLength);
    }();
    return id;
}

RangeSet ControlRecord::Trusted(const std::string& currentBootId) const {
    RangeSet trusted = completed;
    if (!bootId.empty() && bootId == currentBootId) {
        for (const ByteRange& r : written.Ranges()) {
            trusted.Add(r);
        }
    }
    return trusted;
}

std::vector<char> EncodeControlSlot(const ControlRecord& record) {
    Writer payload;
    payload.U64(record.sequence);
    payload.U64(record.length);
    payload.Text(record.etag.substr(0, kMaxValidatorLength));
    payload.Text(record.lastModified.substr(0, kMaxValidatorLength));
    payload.U32(record.md5 ? 1 : 0);
    std::array<std::uint8_t, 16> md5{};
    if (record.md5) {
        md5 = *record.md5;
    }
    payload.Raw(md5.data(), md5.size());
    payload.Text(record.bootId.substr(0, kBootIdLength));
    // Flushed ranges first: they are the ones that survive a reboot.
    std::size_t room = kControlSlotSize - kHeaderSize - payload.bytes.size() - 2 * 4;
    const std::vector<ByteRange> completed = RangesThatFit(record.completed, room);
    room -= completed.size() * 2 * sizeof(std::uint64_t);
    PutRanges(payload, completed);
    PutRanges(payload, RangesThatFit(record.written, room));

    Writer slot;
    slot.Raw(kMagic, sizeof kMagic);
    slot.U32(kFormatVersion);
    slot.U32(static_cast<std::uint32_t>(payload.bytes.size()));
    slot.U32(Crc32(payload.bytes.data(), payload.bytes.size()));
    slot.Raw(payload.bytes.data(), payload.bytes.size());
    slot.bytes.resize(kControlSlotSize, '\0');
    return slot.bytes;
}

std::optional<ControlRecord> DecodeControlSlot(const char* slot, std::size_t size,
                                               std::uint64_t expectedLength) {
    Reader header(slot, size);
    char magic[8];
    std::uint32_t version = 0, payloadSize = 0, crc = 0;
    if (!header.Raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !header.U32(version) ||
        (version != kFormatVersion && version != kFormatVersionFlushedOnly) ||
        !header.U32(payloadSize) || !header.U32(crc) || payloadSize > size - kHeaderSize ||
        Crc32(slot + kHeaderSize, payloadSize) != crc) {
        return std::nullopt;
    }
    Reader payload(slot + kHeaderSize, payloadSize);
    ControlRecord record;
    std::uint32_t hasMd5 = 0;
    std::array<std::uint8_t, 16> md5{};
    if (!payload.U64(record.sequence) || !payload.U64(record.length) ||
        record.length != expectedLength || !payload.Text(record.etag) ||
        !payload.Text(record.lastModified) || !payload.U32(hasMd5) ||
        !payload.Raw(md5.data(), md5.size())) {
        return std::nullopt;
    }
    if (hasMd5 != 0) {
        record.md5 = md5;
    }
    if (version == kFormatVersion &&
        (!payload.Text(record.bootId) || record.bootId.size() > kBootIdLength)) {
        return std::nullopt;
    }
    if (!GetRanges(payload, record.length, record.completed) ||
        (version == kFormatVersion && !GetRanges(payload, record.length, record.written))) {
        return std::nullopt;
    }
    return record;
}

}  // namespace nimbradl
