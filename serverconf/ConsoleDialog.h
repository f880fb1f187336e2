// The three kinds of question the configurator asks on a console, and the
// reading of replies line by line. The end of the input counts as an empty
// reply, so a closed input never makes a question wait or repeat.
// Borrows its streams; single-threaded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace halvoxen {

class ConsoleDialog {
public:
    // nTerminalFd is the descriptor behind in when that may be a terminal
    // (its echo is switched off while a secret is typed), or -1.
    ConsoleDialog(std::istream& in, std::ostream& out, int nTerminalFd);

    // Prints the prompt and "(Y/N) "; skips empty lines; true for "y" or
    // "yes" in any letter case, false for anything else and at the end of the
    // input.
    bool AskYesNo(const std::string& strPrompt);
    // As AskYesNo for a prompt that already ends in its "(Y/N) ".
    bool ReadYesNo(const std::string& strPromptWithSuffix);

    // Prints the prompt and ("DEFAULT"); an empty reply keeps the default.
    std::string AskText(const std::string& strPrompt, const std::string& strDefault);

    // As AskText for a secret: the default is shown masked and the reply is
    // not echoed on a terminal.
    std::string AskSecret(const std::string& strPrompt, const std::string& strDefault);

    // Prints the prompt and reads one line without a default or echo.
    std::string AskNewSecret(const std::string& strPrompt);

    // As AskText with a decimal default; a reply that does not start with a
    // number (after blanks and a sign) keeps the default.
    int32_t AskNumber(const std::string& strPrompt, int32_t nDefault);
    int64_t AskNumber64(const std::string& strPrompt, int64_t nDefault);

    // What the console shows in place of a secret.
    static std::string Mask(const std::string& strSecret);

private:
    // One line without its line end; false at the end of the input.
    bool ReadLine(std::string& strLine);
    std::string ReadSecretLine();
    template <typename T>
    T AskInteger(const std::string& strPrompt, T nDefault);

    std::istream& m_in;
    std::ostream& m_out;
    int m_nTerminalFd;
};

}  // namespace halvoxen
