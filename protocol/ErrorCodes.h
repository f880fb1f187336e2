// The error numbers of the command protocol and their fixed English texts.
// Node operations return 0 or one of these numbers; the session turns a
// non-zero number into an error event "error number=N message=TEXT".
// Ranges: 100s command problems, 200s refused rights, 300s wrong states and
// unknown objects, 400 transfer failure, 2000-2999 a missing parameter.
// Pure: constants and one lookup, safe on any thread.
#pragma once

#include <string>

namespace halvoxen {

constexpr int HV3_SUCCESS = 0;  // never sent

// Command problems.
constexpr int HV3_ERR_SYNTAX = 100;
constexpr int HV3_ERR_UNKNOWN_COMMAND = 101;
constexpr int HV3_ERR_INCOMPATIBLE_PROTOCOLS = 102;  // not raised by the server

// Refused rights.
constexpr int HV3_ERR_INCORRECT_PASSWORD = 200;
constexpr int HV3_ERR_INCORRECT_CHANNEL_PASSWORD = 201;
constexpr int HV3_ERR_SERVER_BANNED = 202;
constexpr int HV3_ERR_NOT_OPERATOR = 203;
constexpr int HV3_ERR_CHANNEL_CREATION_DISABLED = 204;
constexpr int HV3_ERR_NOT_ADMIN = 205;
constexpr int HV3_ERR_NOT_USER = 206;
constexpr int HV3_ERR_CHANNEL_BANNED = 207;
constexpr int HV3_ERR_MAX_USERS_EXCEEDED = 208;
constexpr int HV3_ERR_MAX_DISKUSAGE_EXCEEDED = 209;
constexpr int HV3_ERR_OPEN_FILE_FAILED = 210;

// Wrong states and unknown objects.
constexpr int HV3_ERR_ALREADY_LOGGEDIN = 300;
constexpr int HV3_ERR_NOT_LOGGEDIN = 301;
constexpr int HV3_ERR_NO_UDP_CONNECT = 302;
constexpr int HV3_ERR_CHANNEL_EXISTS = 310;
constexpr int HV3_ERR_NO_SUCH_USER = 311;
constexpr int HV3_ERR_INCORRECT_CHANNEL_PATH = 312;
constexpr int HV3_ERR_NO_SUCH_BAN = 313;
constexpr int HV3_ERR_NO_SUCH_TRANSFER = 314;
constexpr int HV3_ERR_FILE_NOT_FOUND = 315;
constexpr int HV3_ERR_FILE_EXISTS = 316;
constexpr int HV3_ERR_FILESHARING_DISABLED = 317;
constexpr int HV3_ERR_FILEPATH_NOT_FOUND = 318;  // not raised by the server

constexpr int HV3_ERR_TRANSFER_FAILED = 400;  // not raised by the server

// Missing parameters. Numbers of the range without a name of their own read
// "Missing a parameter".
constexpr int HV3_ERR_MISSING_FIRST = 2000;
constexpr int HV3_ERR_MISSING_USERID = 2000;
constexpr int HV3_ERR_MISSING_NICKNAME = 2001;
constexpr int HV3_ERR_MISSING_SERVERPASSWORD = 2002;  // login reports 2027 instead
constexpr int HV3_ERR_MISSING_BANDMODE = 2003;
constexpr int HV3_ERR_MISSING_VERSION = 2004;
constexpr int HV3_ERR_MISSING_CHANNEL = 2005;
constexpr int HV3_ERR_MISSING_STATUSMODE = 2006;
constexpr int HV3_ERR_MISSING_STATUSMESSAGE = 2007;  // changestatus reports 2025 instead
constexpr int HV3_ERR_MISSING_CONTENT = 2008;        // message reports 2025 instead
constexpr int HV3_ERR_MISSING_FROM = 2009;
constexpr int HV3_ERR_MISSING_TO = 2010;
constexpr int HV3_ERR_MISSING_FPP = 2011;
constexpr int HV3_ERR_MISSING_TYPE = 2012;
constexpr int HV3_ERR_MISSING_USERNAME = 2013;
constexpr int HV3_ERR_MISSING_TOPIC = 2014;
constexpr int HV3_ERR_MISSING_STATIC = 2015;
constexpr int HV3_ERR_MISSING_SRCCHANNEL = 2016;
constexpr int HV3_ERR_MISSING_DESTCHANNEL = 2017;
// 2018-2026 all read "Missing a parameter"; these four are raised.
constexpr int HV3_ERR_MISSING_FILENAME = 2022;
constexpr int HV3_ERR_MISSING_FILESIZE = 2023;
constexpr int HV3_ERR_MISSING_TEXT = 2025;  // statusmessage of changestatus, content of message
constexpr int HV3_ERR_MISSING_PROTOCOL = 2026;
constexpr int HV3_ERR_MISSING_PASSWORD = 2027;
constexpr int HV3_ERR_MISSING_MOTD = 2028;
constexpr int HV3_ERR_MISSING_ADDRESS = 2029;
constexpr int HV3_ERR_MISSING_FRAMESIZE = 2030;
constexpr int HV3_ERR_MISSING_ENCODEDFRAMESIZE = 2031;
constexpr int HV3_ERR_MISSING_TRANSFERID = 2032;
constexpr int HV3_ERR_MISSING_DISKQUOTA = 2033;
constexpr int HV3_ERR_MISSING_FILESROOT = 2034;
constexpr int HV3_ERR_MISSING_LAST = 2999;

// The text of an error number; "Unknown error" for a number without one.
std::string GetErrorMessage(int nError);

}  // namespace halvoxen
