/*
 * Checks that each named error constant has its expected number and that GetErrorMessage gives its
 * text. Numbers tried from the 2000s that have no text of their own give "Missing a parameter",
 * and numbers outside the known ones give "Unknown error".
 */
#include <gtest/gtest.h>

#include "protocol/ErrorCodes.h"

namespace halvoxen {
namespace {

// The table pins both the constant's value and its text, so changing either one fails here.
// Several named constants, such as 2022 and 2025, still share the generic missing-parameter text.
TEST(ErrorTexts, EveryNamedErrorHasItsText) {
    const struct {
        int nError;
        int nNumber;
        const char* szText;
    } kCases[] = {
        {HV3_ERR_SYNTAX, 100, "Syntax error in command"},
        {HV3_ERR_UNKNOWN_COMMAND, 101, "Command not recognized"},
        {HV3_ERR_INCOMPATIBLE_PROTOCOLS, 102, "Incompatible protocols"},
        {HV3_ERR_INCORRECT_PASSWORD, 200, "Incorrect password"},
        {HV3_ERR_INCORRECT_CHANNEL_PASSWORD, 201, "Incorrect channel password"},
        {HV3_ERR_SERVER_BANNED, 202, "Banned from server"},
        {HV3_ERR_NOT_OPERATOR, 203, "Command requires operator rights"},
        {HV3_ERR_CHANNEL_CREATION_DISABLED, 204, "Channel creation not allowed"},
        {HV3_ERR_NOT_ADMIN, 205, "Command requires administrator rights"},
        {HV3_ERR_NOT_USER, 206, "Command requires user logon"},
        {HV3_ERR_CHANNEL_BANNED, 207, "Banned from channel"},
        {HV3_ERR_MAX_USERS_EXCEEDED, 208, "Maximum number of users exceeded"},
        {HV3_ERR_MAX_DISKUSAGE_EXCEEDED, 209, "Maximum disk usage exceeded"},
        {HV3_ERR_OPEN_FILE_FAILED, 210, "Failed to open file"},
        {HV3_ERR_ALREADY_LOGGEDIN, 300, "Already logged in"},
        {HV3_ERR_NOT_LOGGEDIN, 301, "Not logged in"},
        {HV3_ERR_NO_UDP_CONNECT, 302, "Connect on UDP has not yet occurred"},
        {HV3_ERR_CHANNEL_EXISTS, 310, "Channel already exists"},
        {HV3_ERR_NO_SUCH_USER, 311, "No such user"},
        {HV3_ERR_INCORRECT_CHANNEL_PATH, 312, "Incorrect channel path"},
        {HV3_ERR_NO_SUCH_BAN, 313, "No such ban exists"},
        {HV3_ERR_NO_SUCH_TRANSFER, 314, "Unknown file transfer"},
        {HV3_ERR_FILE_NOT_FOUND, 315, "File not found"},
        {HV3_ERR_FILE_EXISTS, 316, "File already exists"},
        {HV3_ERR_FILESHARING_DISABLED, 317, "File sharing is disabled"},
        {HV3_ERR_FILEPATH_NOT_FOUND, 318, "File path not found"},
        {HV3_ERR_TRANSFER_FAILED, 400, "File transfer failed"},
        {HV3_ERR_MISSING_USERID, 2000, "Missing userid parameter"},
        {HV3_ERR_MISSING_NICKNAME, 2001, "Missing nickname parameter"},
        {HV3_ERR_MISSING_SERVERPASSWORD, 2002, "Missing serverpassword parameter"},
        {HV3_ERR_MISSING_BANDMODE, 2003, "Missing bandmode parameter"},
        {HV3_ERR_MISSING_VERSION, 2004, "Missing version parameter"},
        {HV3_ERR_MISSING_CHANNEL, 2005, "Missing channel parameter"},
        {HV3_ERR_MISSING_STATUSMODE, 2006, "Missing statusmode parameter"},
        {HV3_ERR_MISSING_STATUSMESSAGE, 2007, "Missing statusmessage parameter"},
        {HV3_ERR_MISSING_CONTENT, 2008, "Missing content parameter"},
        {HV3_ERR_MISSING_FROM, 2009, "Missing from parameter"},
        {HV3_ERR_MISSING_TO, 2010, "Missing to parameter"},
        {HV3_ERR_MISSING_FPP, 2011, "Missing fpp parameter"},
        {HV3_ERR_MISSING_TYPE, 2012, "Missing type parameter"},
        {HV3_ERR_MISSING_USERNAME, 2013, "Missing username parameter"},
        {HV3_ERR_MISSING_TOPIC, 2014, "Missing topic parameter"},
        {HV3_ERR_MISSING_STATIC, 2015, "Missing static parameter"},
        {HV3_ERR_MISSING_SRCCHANNEL, 2016, "Missing srcchannel parameter"},
        {HV3_ERR_MISSING_DESTCHANNEL, 2017, "Missing destchannel parameter"},
        {HV3_ERR_MISSING_FILENAME, 2022, "Missing a parameter"},
        {HV3_ERR_MISSING_FILESIZE, 2023, "Missing a parameter"},
        {HV3_ERR_MISSING_TEXT, 2025, "Missing a parameter"},
        {HV3_ERR_MISSING_PROTOCOL, 2026, "Missing a parameter"},
        {HV3_ERR_MISSING_PASSWORD, 2027, "Missing password parameter"},
        {HV3_ERR_MISSING_MOTD, 2028, "Missing motd parameter"},
        {HV3_ERR_MISSING_ADDRESS, 2029, "Missing address parameter"},
        {HV3_ERR_MISSING_FRAMESIZE, 2030, "Missing framesize parameter"},
        {HV3_ERR_MISSING_ENCODEDFRAMESIZE, 2031, "Missing encodedframesize parameter"},
        {HV3_ERR_MISSING_TRANSFERID, 2032, "Missing transferid parameter"},
        {HV3_ERR_MISSING_DISKQUOTA, 2033, "Missing diskquota parameter"},
        {HV3_ERR_MISSING_FILESROOT, 2034, "Missing filesroot parameter"},
    };
    for (const auto& c : kCases) {
        // The constant is compared with the literal number, so a renumbered constant fails even if
        // its text still matches.
        EXPECT_EQ(c.nNumber, c.nError) << c.szText;
        EXPECT_EQ(c.szText, GetErrorMessage(c.nError)) << c.nError;
    }
}

TEST(ErrorTexts, UnnamedMissingParametersAndUnknownNumbers) {
    // The gaps 2018–2021 and 2024, and numbers above the last named one up to 2999, give the
    // generic text. So do 2022 and 2026, even though they have constants.
    for (int nError : {2018, 2019, 2020, 2021, 2022, 2024, 2026, 2035, 2500, 2999}) {
        EXPECT_EQ("Missing a parameter", GetErrorMessage(nError)) << nError;
    }
    // The success code has no text either. The other values sit just past the last number of each
    // band (103, 211, 303, 319, 401), outside the 2000s (1999, 3000, -2000), or at the int
    // extremes.
    for (int nError : {HV3_SUCCESS, -1, 1, 99, 103, 199, 211, 303, 319, 401, 1999, 3000, -2000,
                       2147483647, -2147483647 - 1}) {
        EXPECT_EQ("Unknown error", GetErrorMessage(nError)) << nError;
    }
}

}  // namespace
}  // namespace halvoxen
