/*
 * Maps protocol error numbers to English texts through a fixed table searched in order. Numbers of
 * the missing-parameter range that have no row get a generic text, and every other number gets
 * "Unknown error". Nothing changes after static initialization, so any thread may call
 * GetErrorMessage.
 */
#include "protocol/ErrorCodes.h"

namespace halvoxen {

namespace {

// One table row: an error number and its text, a string literal that lives for the whole run.
struct ErrorText {
    int nError;
    const char* szText;
};

// Every number with a text of its own. Other numbers of the missing-parameter
// range read "Missing a parameter"; everything else "Unknown error".
const ErrorText kErrorTexts[] = {
    {HV3_ERR_SYNTAX, "Syntax error in command"},
    {HV3_ERR_UNKNOWN_COMMAND, "Command not recognized"},
    {HV3_ERR_INCOMPATIBLE_PROTOCOLS, "Incompatible protocols"},

    {HV3_ERR_INCORRECT_PASSWORD, "Incorrect password"},
    {HV3_ERR_INCORRECT_CHANNEL_PASSWORD, "Incorrect channel password"},
    {HV3_ERR_SERVER_BANNED, "Banned from server"},
    {HV3_ERR_NOT_OPERATOR, "Command requires operator rights"},
    {HV3_ERR_CHANNEL_CREATION_DISABLED, "Channel creation not allowed"},
    {HV3_ERR_NOT_ADMIN, "Command requires administrator rights"},
    {HV3_ERR_NOT_USER, "Command requires user logon"},
    {HV3_ERR_CHANNEL_BANNED, "Banned from channel"},
    {HV3_ERR_MAX_USERS_EXCEEDED, "Maximum number of users exceeded"},
    {HV3_ERR_MAX_DISKUSAGE_EXCEEDED, "Maximum disk usage exceeded"},
    {HV3_ERR_OPEN_FILE_FAILED, "Failed to open file"},

    {HV3_ERR_ALREADY_LOGGEDIN, "Already logged in"},
    {HV3_ERR_NOT_LOGGEDIN, "Not logged in"},
    {HV3_ERR_NO_UDP_CONNECT, "Connect on UDP has not yet occurred"},
    {HV3_ERR_CHANNEL_EXISTS, "Channel already exists"},
    {HV3_ERR_NO_SUCH_USER, "No such user"},
    {HV3_ERR_INCORRECT_CHANNEL_PATH, "Incorrect channel path"},
    {HV3_ERR_NO_SUCH_BAN, "No such ban exists"},
    {HV3_ERR_NO_SUCH_TRANSFER, "Unknown file transfer"},
    {HV3_ERR_FILE_NOT_FOUND, "File not found"},
    {HV3_ERR_FILE_EXISTS, "File already exists"},
    {HV3_ERR_FILESHARING_DISABLED, "File sharing is disabled"},
    {HV3_ERR_FILEPATH_NOT_FOUND, "File path not found"},
    {HV3_ERR_TRANSFER_FAILED, "File transfer failed"},

    {HV3_ERR_MISSING_USERID, "Missing userid parameter"},
    {HV3_ERR_MISSING_NICKNAME, "Missing nickname parameter"},
    {HV3_ERR_MISSING_SERVERPASSWORD, "Missing serverpassword parameter"},
    {HV3_ERR_MISSING_BANDMODE, "Missing bandmode parameter"},
    {HV3_ERR_MISSING_VERSION, "Missing version parameter"},
    {HV3_ERR_MISSING_CHANNEL, "Missing channel parameter"},
    {HV3_ERR_MISSING_STATUSMODE, "Missing statusmode parameter"},
    {HV3_ERR_MISSING_STATUSMESSAGE, "Missing statusmessage parameter"},
    {HV3_ERR_MISSING_CONTENT, "Missing content parameter"},
    {HV3_ERR_MISSING_FROM, "Missing from parameter"},
    {HV3_ERR_MISSING_TO, "Missing to parameter"},
    {HV3_ERR_MISSING_FPP, "Missing fpp parameter"},
    {HV3_ERR_MISSING_TYPE, "Missing type parameter"},
    {HV3_ERR_MISSING_USERNAME, "Missing username parameter"},
    {HV3_ERR_MISSING_TOPIC, "Missing topic parameter"},
    {HV3_ERR_MISSING_STATIC, "Missing static parameter"},
    {HV3_ERR_MISSING_SRCCHANNEL, "Missing srcchannel parameter"},
    {HV3_ERR_MISSING_DESTCHANNEL, "Missing destchannel parameter"},
    {HV3_ERR_MISSING_PASSWORD, "Missing password parameter"},
    {HV3_ERR_MISSING_MOTD, "Missing motd parameter"},
    {HV3_ERR_MISSING_ADDRESS, "Missing address parameter"},
    {HV3_ERR_MISSING_FRAMESIZE, "Missing framesize parameter"},
    {HV3_ERR_MISSING_ENCODEDFRAMESIZE, "Missing encodedframesize parameter"},
    {HV3_ERR_MISSING_TRANSFERID, "Missing transferid parameter"},
    {HV3_ERR_MISSING_DISKQUOTA, "Missing diskquota parameter"},
    {HV3_ERR_MISSING_FILESROOT, "Missing filesroot parameter"},
};

}  // namespace

std::string GetErrorMessage(int nError) {
    // A linear scan in which the first row with the number wins. The table is searched before the
    // range test, so a number in the missing-parameter range that has a row of its own gets that
    // row's text, not the generic one.
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.nError == nError) {
            // The literal is copied into the returned string, so the caller owns the result.
            return entry.szText;
        }
    }
    // Both bounds are inclusive, so HV3_ERR_MISSING_FIRST and HV3_ERR_MISSING_LAST also read
    // "Missing a parameter" when they have no row.
    if (nError >= HV3_ERR_MISSING_FIRST && nError <= HV3_ERR_MISSING_LAST) {
        return "Missing a parameter";
    }
    // Any number matched by neither a row nor the range gets this text, so the function never
    // fails and always returns a text.
    return "Unknown error";
}

}  // namespace halvoxen
