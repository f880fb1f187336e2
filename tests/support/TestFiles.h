// File contents for the tests of transfers and stored files.
#pragma once

#include <cstddef>
#include <string>

namespace halvoxen {
namespace test {

// nLength bytes that are no text: zeros, line ends and every other value;
// another seed gives other bytes.
std::string Pattern(size_t nLength, unsigned nSeed = 1);

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);
// Replaces the file with strBytes.
void WriteWholeFile(const std::string& strPath, const std::string& strBytes);

}  // namespace test
}  // namespace halvoxen
