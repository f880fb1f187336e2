// Hands out positive IDs, unique among those not yet given back, for the
// server node's file transfers. IDs grow with every call, wrap from
// 2147483646 to 1 and skip IDs still in use, so a released ID is not handed
// out again until the counter comes round to it.
// Owned by the server node; has no lock of its own and is called only under
// the node lock.
#pragma once

#include <cstdint>
#include <set>

namespace halvoxen {
namespace server {

class IDGenerator {
public:
    // The highest ID handed out; the next candidate wraps to 1.
    static constexpr int32_t kMaxID = 2147483646;

    IDGenerator() = default;

    // A new ID from 1 to kMaxID that is not in use. With every ID in use the
    // search would not end; the owner never holds that many.
    int32_t GetNewID();

    // Gives the ID back; releasing an ID that is not in use is reported and
    // changes nothing.
    void ReleaseID(int32_t nID);

    bool IsInUse(int32_t nID) const { return m_setUsedIDs.count(nID) != 0; }

    // Moves the counter so that the next candidate is nLastID + 1; lets a test
    // reach the wrap without 2^31 calls. IDs in use are kept.
    void SetLastID(int32_t nLastID) { m_nLastID = nLastID; }

private:
    std::set<int32_t> m_setUsedIDs;
    int32_t m_nLastID = 0;
};

}  // namespace server
}  // namespace halvoxen
