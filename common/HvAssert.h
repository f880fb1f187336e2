// The assertion reporter: a broken internal expectation is written to the
// event log at error priority and the caller carries on. Never used for bad
// input, which is an expected case with its own error.
// Thread-safe: the logging facility serialises the lines it writes.
#pragma once

namespace halvoxen {

// Logs "Failed assertion <condition> in file <file> at line <line>\r\n".
void hvassert(const char* szCondition, const char* szFile, int nLine);

// Number of reports since the process started; lets tests see a report.
int GetAssertionCount();

}  // namespace halvoxen

// Reports szText when cond is false; evaluates to cond, so a caller can go
// on with `if (!HV_VERIFY(...)) return;` where the operation must stop.
#define HV_VERIFY(cond, szText) \
    ((cond) ? true : (::halvoxen::hvassert((szText), __FILE__, __LINE__), false))

// Reports the condition's own text.
#define HV_ASSERT(cond) HV_VERIFY(cond, #cond)
