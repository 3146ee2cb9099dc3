// A set of disjoint half-open byte ranges [begin, end), kept sorted and merged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbradl {

struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t Size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

class RangeSet {
public:
    RangeSet() = default;
    explicit RangeSet(std::vector<ByteRange> ranges);

    void Add(ByteRange range);
    void Subtract(ByteRange range);
    void Clear() { m_ranges.clear(); }

    bool Empty() const { return m_ranges.empty(); }
    bool Covers(ByteRange range) const;
    std::uint64_t TotalSize() const;
    // The parts of [0, length) that are not in the set.
    RangeSet Complement(std::uint64_t length) const;
    // The biggest range, if any.
    std::optional<ByteRange> Largest() const;
    const std::vector<ByteRange>& Ranges() const { return m_ranges; }

private:
    std::vector<ByteRange> m_ranges;
};

}  // namespace nimbradl
