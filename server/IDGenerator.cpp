#include "server/IDGenerator.h"

#include "common/HvAssert.h"

namespace halvoxen {
namespace server {

int32_t IDGenerator::GetNewID() {
    for (;;) {
        // Checked before the increment, so the counter never overflows.
        if (m_nLastID >= kMaxID || m_nLastID < 0) {
            m_nLastID = 0;
        }
        int32_t nCandidate = ++m_nLastID;
        if (m_setUsedIDs.insert(nCandidate).second) {
            return nCandidate;
        }
    }
}

void IDGenerator::ReleaseID(int32_t nID) {
    auto ite = m_setUsedIDs.find(nID);
    if (!HV_VERIFY(ite != m_setUsedIDs.end(), "ite != m_setUsedIDs.end()")) {
        return;
    }
    m_setUsedIDs.erase(ite);
}

}  // namespace server
}  // namespace halvoxen
