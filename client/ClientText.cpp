/*
 * Moves text between std::string and the C interface's fixed 512-byte fields or unterminated
 * program strings, and escapes bare line feeds before a text joins a command line.
 */
#include "client/ClientText.h"

#include <cstring>

#include "protocol/CommandLine.h"

namespace halvoxen {
namespace client {

namespace {

bool IsUtf8Continuation(char ch) {
    // UTF-8 continuation bytes have the pattern 10xxxxxx, so their top two bits, masked with 0xC0,
    // equal 0x80.
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

}  // namespace

void CopyTextField(char* szField, std::string_view text) {
    if (szField == nullptr) {
        return;
    }
    std::size_t nLength = text.size();
    // For example, take 600 bytes with a two-byte character at bytes 510 and 511. nLength starts
    // at 511, text[511] is a continuation byte, so it steps back to 510, and the field gets 510
    // bytes plus a NUL.
    if (nLength > kTextFieldSize - 1) {
        nLength = kTextFieldSize - 1;
        // Cut before the lead byte of a character that would lose its tail.
        while (nLength > 0 && IsUtf8Continuation(text[nLength])) {
            --nLength;
        }
    }
    std::memcpy(szField, text.data(), nLength);
    szField[nLength] = '\0';
}

std::string ReadTextField(const char* szField) {
    if (szField == nullptr) {
        return std::string();
    }
    // strnlen stops at kTextFieldSize, so a field without a NUL yields its 512 bytes and nothing
    // beyond.
    return std::string(szField, ::strnlen(szField, kTextFieldSize));
}

std::string ReadProgramText(const char* szText) {
    if (szText == nullptr) {
        return std::string();
    }
    return std::string(szText, ::strnlen(szText, kMaxProgramText));
}

void AppendTextProperty(std::string& strLine, std::string_view key, std::string_view text) {
    std::string strSafe;
    strSafe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example, "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is, so a carriage
        // return is never doubled.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            strSafe += '\r';
        }
        strSafe += text[i];
    }
    AppendProperty(strLine, key, std::string_view(strSafe));
}

}  // namespace client
}  // namespace halvoxen
