// Text helpers of the stored files: the length limit of the texts in the
// records that carry static channels and bans between the XML files and the
// server, and the splitting of channel paths and time stamps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halvoxen {

constexpr std::size_t kMaxStoredText = 511;

// The text cut to at most kMaxStoredText bytes. The cut moves back over at
// most three bytes so that it does not split a UTF-8 sequence.
std::string CutStoredText(const std::string& strText);

// Makes strText well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF): every byte that is not part of a well-formed
// sequence becomes the character it stands for in Latin-1. TinyXML reads a
// byte that starts a UTF-8 sequence together with the bytes after it,
// whatever they are, so a stray byte in a client's nickname, stored as it
// is, would swallow the closing tag after it and the next load would fail
// from there on. True when the text changed.
bool MakeValidUtf8(std::string& strText);
bool IsValidUtf8(const std::string& strText);

// The pieces between any of the separator characters, empty pieces dropped.
std::vector<std::string> SplitText(const std::string& strText, const char* szSeparators);

}  // namespace halvoxen
