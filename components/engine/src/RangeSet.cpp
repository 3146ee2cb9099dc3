#include "RangeSet.h"

#include <algorithm>

namespace nimbradl {

RangeSet::RangeSet(std::vector<ByteRange> ranges) {
    for (const ByteRange& range : ranges) {
        Add(range);
    }
}

void RangeSet::Add(ByteRange range) {
    if (range.begin >= range.end) {
        return;
    }
    // Fast path: downloads mostly extend the range they write into.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), range.begin,
                               [](const ByteRange& r, std::uint64_t v) { return r.end < v; });
    // `it` is the first range that ends at or after range.begin: it may touch.
    auto last = it;
    while (last != m_ranges.end() && last->begin <= range.end) {
        range.begin = std::min(range.begin, last->begin);
        range.end = std::max(range.end, last->end);
        ++last;
    }
    if (it == last) {
        m_ranges.insert(it, range);
        return;
    }
    *it = range;
    m_ranges.erase(it + 1, last);
}

void RangeSet::Subtract(ByteRange range) {
    if (range.begin >= range.end) {
        return;
    }
    std::vector<ByteRange> result;
    result.reserve(m_ranges.size() + 1);
    for (const ByteRange& r : m_ranges) {
        if (r.end <= range.begin || r.begin >= range.end) {
            result.push_back(r);
            continue;
        }
        if (r.begin < range.begin) {
            result.push_back({r.begin, range.begin});
        }
        if (r.end > range.end) {
            result.push_back({range.end, r.end});
        }
    }
    m_ranges = std::move(result);
}

bool RangeSet::Covers(ByteRange range) const {
    if (range.begin >= range.end) {
        return true;
    }
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), range.begin,
                               [](std::uint64_t v, const ByteRange& r) { return v < r.end; });
    return it != m_ranges.end() && it->begin <= range.begin && it->end >= range.end;
}

std::uint64_t RangeSet::TotalSize() const {
    std::uint64_t total = 0;
    for (const ByteRange& r : m_ranges) {
        total += r.Size();
    }
    return total;
}

RangeSet RangeSet::Complement(std::uint64_t length) const {
    RangeSet gaps;
    std::uint64_t cursor = 0;
    for (const ByteRange& r : m_ranges) {
        if (r.begin >= length) {
            break;
        }
        if (r.begin > cursor) {
            gaps.m_ranges.push_back({cursor, r.begin});
        }
        cursor = std::max(cursor, r.end);
    }
    if (cursor < length) {
        gaps.m_ranges.push_back({cursor, length});
    }
    return gaps;
}

std::optional<ByteRange> RangeSet::Largest() const {
    if (m_ranges.empty()) {
        return std::nullopt;
    }
    return *std::max_element(
        m_ranges.begin(), m_ranges.end(),
        [](const ByteRange& a, const ByteRange& b) { return a.Size() < b.Size(); });
}

}  // namespace nimbradl
