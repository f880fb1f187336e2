// A latency histogram over nanoseconds with log-linear buckets: exact below
// 128 ns, then 64 buckets per power of two (under 1.6% error), up to about
// 146 years. Adding is constant time and allocation-free.
// Owned by value by whoever measures; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvoxen {
namespace bench {

class LatencyHistogram {
public:
    LatencyHistogram();

    // A negative value counts as 0.
    void Add(int64_t nNs);
    void Merge(const LatencyHistogram& other);
    void Clear();

    uint64_t Count() const { return m_nCount; }
    int64_t Max() const { return m_nMax; }
    // The smallest bucket edge at or above the given fraction (0..1) of the
    // samples, never above the largest sample; 0 when empty.
    int64_t Percentile(double dFraction) const;

private:
    static size_t BucketOf(uint64_t nValue);
    static uint64_t UpperEdge(size_t nBucket);

    std::vector<uint64_t> m_vecBuckets;
    uint64_t m_nCount = 0;
    int64_t m_nMax = 0;
};

}  // namespace bench
}  // namespace halvoxen
