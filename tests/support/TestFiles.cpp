/*
 * Makes reproducible binary contents and reads or replaces whole files with them, in binary mode,
 * so bytes round-trip unchanged.
 */
#include "tests/support/TestFiles.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace halvoxen {
namespace test {

std::string Pattern(size_t nLength, unsigned nSeed) {
    std::string strBytes(nLength, '\0');
    // The seed is scrambled first so that nearby seeds start far apart. The same seed and length
    // always give the same bytes, so stored copies can be compared.
    uint32_t nState = nSeed * 2654435761u + 12345u;
    for (char& ch : strBytes) {
        nState = nState * 1103515245u + 12345u;
        // Each byte is bits 23 to 30 of the new state.
        ch = static_cast<char>(nState >> 23);
    }
    return strBytes;
}

std::string ReadWholeFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

}  // namespace test
}  // namespace halvoxen
