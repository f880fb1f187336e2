/*
 * Implements the log-linear histogram. Add maps each sample through BucketOf to one counter, and
 * Merge adds another histogram's counters bucket by bucket. Percentile walks the cumulative counts
 * to the bucket that holds the wanted rank and reports that bucket's UpperEdge, capped at the
 * largest sample. Every value in a bucket is at most the bucket's upper edge.
 */
#include "bench/load/LatencyHistogram.h"

#include <cmath>

namespace halvoxen {
namespace bench {

namespace {
// Values below kExact have a bucket each; above it, a power of two 2^e is
// split into kSub buckets by its top bits.
constexpr unsigned kSubBits = 6;
constexpr uint64_t kSub = 1u << kSubBits;
constexpr uint64_t kExact = 2 * kSub;
// 57 shifts of 64 buckets plus the 128 exact ones give 3776 buckets; the largest int64 value lands
// in 56 * 64 + 127 = 3711.
constexpr size_t kBuckets = (63 - kSubBits) * kSub + kExact;
}  // namespace

LatencyHistogram::LatencyHistogram() : m_vecBuckets(kBuckets, 0) {}

size_t LatencyHistogram::BucketOf(uint64_t nValue) {
    if (nValue < kExact) {
        return static_cast<size_t>(nValue);
    }
    const unsigned nExponent = 63u - static_cast<unsigned>(__builtin_clzll(nValue));
    const unsigned nShift = nExponent - kSubBits;
    // The value's top seven bits pick the bucket: 1000 has exponent 9 and shift 3, and 1000 >> 3 =
    // 125, so it lands in 3 * 64 + 125 = 317.
    return static_cast<size_t>(nShift * kSub + (nValue >> nShift));
}

uint64_t LatencyHistogram::UpperEdge(size_t nBucket) {
    if (nBucket < kExact) {
        return nBucket;
    }
    const uint64_t nShift = nBucket / kSub - 1;
    const uint64_t nTop = nBucket - nShift * kSub;
    // Bucket 317 gives shift 3 and top 125, so its edge is (126 << 3) - 1 = 1007, the largest
    // value that maps there.
    return ((nTop + 1) << nShift) - 1;
}

void LatencyHistogram::Add(int64_t nNs) {
    const uint64_t nValue = nNs < 0 ? 0 : static_cast<uint64_t>(nNs);
    ++m_vecBuckets[BucketOf(nValue)];
    ++m_nCount;
    if (static_cast<int64_t>(nValue) > m_nMax) {
        m_nMax = static_cast<int64_t>(nValue);
    }
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
    for (size_t i = 0; i < kBuckets; ++i) {
        m_vecBuckets[i] += other.m_vecBuckets[i];
    }
    m_nCount += other.m_nCount;
    if (other.m_nMax > m_nMax) {
        m_nMax = other.m_nMax;
    }
}

void LatencyHistogram::Clear() {
    m_vecBuckets.assign(kBuckets, 0);
    m_nCount = 0;
    m_nMax = 0;
}

int64_t LatencyHistogram::Percentile(double dFraction) const {
    if (m_nCount == 0) {
        return 0;
    }
    // With 200 samples, 0.99 asks for rank 198; a fraction of 0 gives rank 0, which is raised to
    // the first sample.
    uint64_t nRank = static_cast<uint64_t>(std::ceil(dFraction * static_cast<double>(m_nCount)));
    if (nRank < 1) {
        nRank = 1;
    }
    uint64_t nSeen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
        nSeen += m_vecBuckets[i];
        if (nSeen >= nRank) {
            const int64_t nEdge = static_cast<int64_t>(UpperEdge(i));
            return nEdge < m_nMax ? nEdge : m_nMax;
        }
    }
    return m_nMax;
}

}  // namespace bench
}  // namespace halvoxen
