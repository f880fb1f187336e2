// Texts crossing the library's C interface: copying into the fixed 512-byte
// record fields and reading from them, and writing program texts into
// command lines. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvoxen {
namespace client {

constexpr std::size_t kTextFieldSize = 512;

// Copies text into a field of kTextFieldSize bytes: at most 511 bytes, cut
// before a UTF-8 sequence that would not fit whole, then a NUL. A null
// field is left alone.
void CopyTextField(char* szField, std::string_view text);

// The text of a field the program filled: up to the first NUL, at most
// kTextFieldSize bytes when the field holds none. A null field reads empty.
std::string ReadTextField(const char* szField);

// A C string from the program; null reads empty. Reads at most
// kMaxProgramText bytes, so a text without its NUL cannot run away.
constexpr std::size_t kMaxProgramText = 65536;
std::string ReadProgramText(const char* szText);

// Appends a string field to a command line. A line feed that does not follow
// a carriage return is sent as CR LF (which travels escaped), so no text can
// end the command line early and smuggle in a command of its own.
void AppendTextProperty(std::string& strLine, std::string_view key, std::string_view text);

}  // namespace client
}  // namespace halvoxen
