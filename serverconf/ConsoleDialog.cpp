/*
 * Implements the console questions on top of one line reader: each question prints its prompt,
 * reads one line through ReadLine (or ReadSecretLine, which wraps it with echo off), and falls
 * back to a default when the reply is empty or cannot be parsed. ReadLine flushes the output
 * first, so every prompt is visible before input blocks.
 */
#include "serverconf/ConsoleDialog.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>

namespace halvoxen {

namespace {

std::string Lowered(std::string strText) {
    for (char& c : strText) {
        // The cast through unsigned char keeps bytes above 127 from reaching std::tolower as
        // negative values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return strText;
}

std::string Quoted(const std::string& strDefault) {
    // For "Lobby" this gives ("Lobby") followed by a space.
    return "(\"" + strDefault + "\") ";
}

}  // namespace

ConsoleDialog::ConsoleDialog(std::istream& in, std::ostream& out, int nTerminalFd)
    : m_in(in), m_out(out), m_nTerminalFd(nTerminalFd) {}

bool ConsoleDialog::ReadLine(std::string& strLine) {
    m_out.flush();
    strLine.clear();
    if (!std::getline(m_in, strLine)) {
        return false;
    }
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();  // a line end typed on another system
    }
    return true;
}

std::string ConsoleDialog::ReadSecretLine() {
    struct termios saved {};
    // Echo is hidden only when the descriptor is a terminal whose attributes could be read;
    // otherwise the reply is read as typed.
    bool bHidden =
        m_nTerminalFd >= 0 && isatty(m_nTerminalFd) && tcgetattr(m_nTerminalFd, &saved) == 0;
    if (bHidden) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // If switching echo off fails, bHidden turns false, so nothing is restored and no newline
        // is added afterwards.
        bHidden = tcsetattr(m_nTerminalFd, TCSAFLUSH, &quiet) == 0;
    }
    std::string strLine;
    ReadLine(strLine);
    if (bHidden) {
        tcsetattr(m_nTerminalFd, TCSAFLUSH, &saved);
        m_out << '\n';  // the Enter key was not echoed either
    }
    return strLine;
}

bool ConsoleDialog::ReadYesNo(const std::string& strPromptWithSuffix) {
    m_out << strPromptWithSuffix;
    std::string strLine;
    // Empty lines repeat the read without printing the prompt again.
    while (ReadLine(strLine)) {
        if (!strLine.empty()) {
            std::string strReply = Lowered(strLine);
            return strReply == "y" || strReply == "yes";
        }
    }
    return false;
}

bool ConsoleDialog::AskYesNo(const std::string& strPrompt) {
    return ReadYesNo(strPrompt + "(Y/N) ");
}

std::string ConsoleDialog::AskText(const std::string& strPrompt, const std::string& strDefault) {
    m_out << strPrompt << Quoted(strDefault);
    std::string strLine;
    ReadLine(strLine);
    // The end of the input also leaves strLine empty, so it too keeps the default.
    return strLine.empty() ? strDefault : strLine;
}

std::string ConsoleDialog::AskSecret(const std::string& strPrompt, const std::string& strDefault) {
    m_out << strPrompt << Quoted(Mask(strDefault));
    std::string strLine = ReadSecretLine();
    return strLine.empty() ? strDefault : strLine;
}

std::string ConsoleDialog::AskNewSecret(const std::string& strPrompt) {
    m_out << strPrompt;
    return ReadSecretLine();
}

template <typename T>
T ConsoleDialog::AskInteger(const std::string& strPrompt, T nDefault) {
    std::string strLine = AskText(strPrompt, std::to_string(nDefault));
    T nValue = 0;
    std::istringstream reply(strLine);
    // operator>> skips leading blanks and stops at the first non-digit: "42abc" gives 42, while
    // "abc" or a value outside T's range sets failbit and keeps the default.
    reply >> nValue;
    return reply.fail() ? nDefault : nValue;
}

int32_t ConsoleDialog::AskNumber(const std::string& strPrompt, int32_t nDefault) {
    return AskInteger(strPrompt, nDefault);
}

int64_t ConsoleDialog::AskNumber64(const std::string& strPrompt, int64_t nDefault) {
    return AskInteger(strPrompt, nDefault);
}

std::string ConsoleDialog::Mask(const std::string& strSecret) {
    // Always eight stars whatever the length, so the length is not shown; an empty secret shows as
    // empty.
    return strSecret.empty() ? std::string() : std::string("********");
}

}  // namespace halvoxen
