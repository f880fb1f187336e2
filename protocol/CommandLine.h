// The line grammar of the command protocol: cutting received bytes into
// lines, reading a command's name and key=value fields, and building event
// lines. Every function is pure: byte strings in, values out; no sockets, no
// reactor, no shared state, so any thread may call them at any time and the
// client library can reuse them.
//
// A line is a name, then fields separated by spaces, then a line end (CR LF or
// LF alone when received; always CR LF when written). "Space" is the byte 32
// only; every other byte, tabs included, is an ordinary character. Strings are
// bytes: nothing here converts character sets.
//
// Value forms on the wire:
//   string   "escaped bytes"     written by AppendProperty, read unescaped
//   list     [1,2,3]             the bytes between the brackets, one string
//   bare     up to the next space (never written by the server)
// Every received value is unescaped, whatever its form. Numbers and booleans
// are bare values; their reading rules are on the typed getters below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace halvoxen {

// A command line without a line end may grow to this many bytes; a connection
// whose unterminated line grows past it is closed.
constexpr std::size_t kMaxCommandLineLength = 65536;

// The fields of one line: key (case-sensitive) -> unescaped value. A key given
// twice keeps the later value. Looks keys up by string_view without copying.
using PropertyMap = std::map<std::string, std::string, std::less<>>;

// --- Cutting and preparing lines --------------------------------------------

// False when strInput holds no LF (the bytes wait for more input). Otherwise
// strLine receives the bytes up to and including the first LF and strRest the
// bytes after it. strRest (or strLine) may be the same object as strInput, so
// a session can write ExtractCommandLine(m_strBuffer, strLine, m_strBuffer).
bool ExtractCommandLine(const std::string& strInput, std::string& strLine, std::string& strRest);

// Removes a trailing CR LF, else a trailing LF. A line of fewer than 2 bytes
// (a bare LF) comes back unchanged.
std::string StripLineEnd(std::string_view line);

// The name is the bytes before the first space, CR or LF; false when empty.
bool GetCommandName(std::string_view line, std::string& strName);

// True when the stripped line has fields that do not parse. A line with a name
// only, with or without trailing spaces, is well-formed.
bool HasSyntaxError(std::string_view line);

// Parses the fields after the name; on success properties holds exactly the
// line's fields, on failure it is left untouched. False for an empty line, a line
// without a space, a key without "=", "=" without a value, an unterminated
// quoted string or a "[" without "]". A quoted value must be followed by a
// space or the line end: the byte after the closing quote (or "]") is skipped
// unread.
bool ParseProperties(std::string_view line, PropertyMap& properties);

// --- Reading typed values ----------------------------------------------------
//
// The line getters parse the whole line afresh on every call; nothing is
// cached. A line that fails to parse, an absent key and (for the 32-bit forms)
// a value that is not a number all give false and leave the output untouched;
// the caller reports the parameter as missing. A caller reading many keys may
// parse once with ParseProperties and use the PropertyMap overloads, which
// apply exactly the same value rules.
//
// 32-bit integer (and boolean): the value must pass IsValidInteger. "-" alone
// reads as 0; "+5", "5x", " 5", "1.5" and "" are not numbers. A value outside
// -2147483648..2147483647 is not a number either (false), rather than being
// wrapped or clamped into a different valid-looking value. A boolean is true
// when the number is not 0.
//
// 64-bit integer: true whenever the key is present. The number is read from
// the value's leading bytes: spaces skipped, an optional "+" or "-", then
// digits up to the first other byte ("12abc" reads 12). A value that does not
// begin with a number reads as 0 ("abc", "", "-"). A leading number outside
// the 64-bit range is the one exception: false, as if the key were missing.

bool GetStringProperty(std::string_view line, std::string_view key, std::string& strValue);
bool GetIntProperty(std::string_view line, std::string_view key, int& nValue);
bool GetBoolProperty(std::string_view line, std::string_view key, bool& bValue);
bool GetInt64Property(std::string_view line, std::string_view key, std::int64_t& nValue);

bool GetStringProperty(const PropertyMap& properties, std::string_view key, std::string& strValue);
bool GetIntProperty(const PropertyMap& properties, std::string_view key, int& nValue);
bool GetBoolProperty(const PropertyMap& properties, std::string_view key, bool& bValue);
bool GetInt64Property(const PropertyMap& properties, std::string_view key, std::int64_t& nValue);

// False for an empty text; else an optional leading "-" followed by decimal
// digits only ("-" alone passes).
bool IsValidInteger(std::string_view text);

// --- Building event lines ----------------------------------------------------
//
// An event line starts with its name; each AppendProperty adds one space, the
// key, "=" and the value in its wire form; FinishEventLine adds CR LF. An
// event without fields is its name and CR LF.

// A string value: quoted and escaped. A lone LF is written as it is and so
// ends the line at the receiver; CR LF is written as the escape \r\n.
void AppendProperty(std::string& strLine, std::string_view key, std::string_view value);
// Keeps a literal or C string a string: without this overload the pointer
// would convert to bool. szValue must not be null.
void AppendProperty(std::string& strLine, std::string_view key, const char* szValue);
void AppendProperty(std::string& strLine, std::string_view key, int nValue);
// Written as 1 or 0.
void AppendProperty(std::string& strLine, std::string_view key, bool bValue);
void AppendProperty(std::string& strLine, std::string_view key, std::int64_t nValue);
// Ascending members joined by "," in brackets; an empty set is "[]".
void AppendProperty(std::string& strLine, std::string_view key, const std::set<int>& values);

void FinishEventLine(std::string& strLine);

// --- String escape -----------------------------------------------------------
//
// Escape: backslash -> two backslashes, then double quote -> backslash and
// double quote, then the pair CR LF -> the four characters \r\n. A lone CR or
// LF stays as it is. Unescape undoes it in the order \r\n -> CR LF, \" -> ",
// \\ -> \, each step a left-to-right replace-all, so UnescapeString
// (EscapeString(s)) == s for every s. The event log quotes user text with the
// same escape.
std::string EscapeString(std::string_view text);
std::string UnescapeString(std::string_view text);

}  // namespace halvoxen
