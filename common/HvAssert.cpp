/*
 * Formats the report into a 1024-byte buffer, cutting longer texts, logs it at error priority and
 * counts it in an atomic counter readable from any thread.
 */
#include "common/HvAssert.h"

#include <atomic>
#include <cstdio>

#include "common/LogLine.h"

namespace halvoxen {

namespace {
std::atomic<int> g_nAssertions{0};
}

void hvassert(const char* szCondition, const char* szFile, int nLine) {
    ++g_nAssertions;
    char szBuf[1024];
    std::snprintf(szBuf, sizeof(szBuf), "Failed assertion %s in file %s at line %d\r\n",
                  szCondition, szFile, nLine);
    WriteLogLine(LM_ERROR, szBuf);
}

int GetAssertionCount() { return g_nAssertions.load(); }

}  // namespace halvoxen
