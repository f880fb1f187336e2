/*
 * Drives the configurator's single dialogue: Run checks the argument, asks for consent, opens or
 * creates the settings file, copies its values into m_answers, then asks each group of questions
 * in turn with those values as defaults. The answers reach the settings document only in Save,
 * after the summary and a final confirmation; declining leaves the file as it was. All console
 * input goes through m_dialog, which shares m_out with the summaries printed here.
 */
#include "serverconf/ServerConfigurator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace halvoxen {

namespace {

// Ceiling for the maximum-users answer; larger replies are cut down to it.
const int32_t kMostUsers = 1000;

// The storage question is answered relative to the current directory; the
// check changes into the directory and straight back.
bool CanChangeInto(const std::string& strDir) {
    // The current directory is held open so that the process can return to it by descriptor after
    // the test.
    int fdHere = open(".", O_RDONLY | O_DIRECTORY);
    bool bEntered = chdir(strDir.c_str()) == 0;
    if (fdHere >= 0) {
        if (bEntered && fchdir(fdHere) != 0) {
            // The old directory is gone; nothing below depends on it.
        }
        close(fdHere);
    }
    return bEntered;
}

}  // namespace

ServerConfigurator::ServerConfigurator(std::istream& in, std::ostream& out, int nTerminalFd)
    : m_out(out), m_dialog(in, out, nTerminalFd) {}

int ServerConfigurator::Run(int argc, const char* const argv[]) {
    m_out << "Halvoxen 3 Server configurator\n\n";
    // Without a file name only the usage text is printed and the exit code is 1.
    if (argc < 2) {
        m_out << "Usage:\thv3serverconf FILENAME\n\n"
              << "\tWhere FILENAME is the name of the file to open or create.\n"
              << "\tFILENAME should probably be HalvoxenService.xml.\n";
        return 1;
    }
    // Consent is asked before the file is touched, so a "no" or a closed input leaves nothing
    // created.
    if (!m_dialog.AskYesNo("Do you want to configure your Halvoxen server? ")) {
        return 1;
    }
    const std::string strFileName = argv[1];
    m_out << "Opening settings file: " << strFileName << "\n";
    if (!OpenOrCreate(strFileName)) {
        return 1;
    }
    // Answers start from the file, so an empty reply to any question with a default keeps the
    // stored value.
    ReadCurrentValues();

    m_out << "\nReady to configure Halvoxen server settings.\n\n"
          << "Please stick to English characters!\n\n";
    AskServer();
    AskRemoteAdministration();
    AskMaxUsers();
    AskFileSharing();
    // Logging takes no default from the file: it is asked every run, and a closed input saves it
    // as off.
    m_answers.bServerLogging = m_dialog.AskYesNo("Log server activity: ");

    PrintSummary();
    if (!m_dialog.AskYesNo("Save these settings? ")) {
        m_out << "Changes discarded.\n";
        return 0;
    }
    if (!Save()) {
        m_out << "Failed to save \"" << strFileName << "\".\n";
        return 1;
    }
    PrintSaved();
    return 0;
}

bool ServerConfigurator::OpenOrCreate(const std::string& strFileName) {
    // Probing with fopen tells a missing file (errno ENOENT) apart from one that exists and
    // therefore must load.
    FILE* fp = std::fopen(strFileName.c_str(), "rb");
    if (fp) {
        std::fclose(fp);
        if (m_settings.LoadFile(strFileName)) {
            return true;
        }
        m_out << "Failed to open \"" << strFileName << "\".\n";
        return false;
    }
    // Only a file that is really missing may be created: one that exists but
    // cannot be read is never replaced.
    if (errno != ENOENT) {
        m_out << "Failed to open \"" << strFileName << "\".\n";
        return false;
    }
    // The prompt already ends in "(Y/N) ", hence ReadYesNo rather than AskYesNo.
    if (!m_dialog.ReadYesNo("File \"" + strFileName +
                            "\" does not exist. Create a new one? (Y/N) ")) {
        return false;
    }
    if (!m_settings.CreateXMLFile(strFileName)) {
        m_out << "Failed to create \"" << strFileName << "\".\n";
        return false;
    }
    m_out << "File created.\n\n";
    return true;
}

void ServerConfigurator::ReadCurrentValues() {
    m_answers.strServerName = m_settings.GetServerName();
    m_answers.strServerPassword = m_settings.GetServerPassword();
    m_answers.strMotd = m_settings.GetMotd();
    m_answers.strRootTopic = m_settings.GetRootTopic();
    m_answers.strAdminUsername = m_settings.GetAdminUsername();
    m_answers.strAdminPassword = m_settings.GetAdminPassword();
    m_answers.nMaxUsers = m_settings.GetMaxUsers();
    m_answers.strFilesRoot = m_settings.GetFilesRoot();
    m_answers.nDiskQuota = m_settings.GetRootDiskQuota();
    m_answers.nMaxDiskUsage = m_settings.GetMaxDiskUsage();
}

void ServerConfigurator::AskServer() {
    Answers& a = m_answers;
    a.strServerName = m_dialog.AskText("Halvoxen server name: ", a.strServerName);
    // The server password is asked with no default, so an empty reply clears any stored password
    // instead of keeping it.
    a.strServerPassword = m_dialog.AskNewSecret("Halvoxen server password: ");
    if (a.strServerPassword.empty()) {
        m_out << "Password disabled.\n";
    }
    a.strMotd = m_dialog.AskText("Message of the Day: ", a.strMotd);
    a.strRootTopic = m_dialog.AskText("Topic of root channel: ", a.strRootTopic);
}

void ServerConfigurator::AskRemoteAdministration() {
    Answers& a = m_answers;
    // bAdminEnabled is never read from the file, so this is answered every run; the stored
    // username and password only serve as defaults once it is enabled.
    a.bAdminEnabled = m_dialog.AskYesNo("Enable remote administration: ");
    if (!a.bAdminEnabled) {
        return;
    }
    a.strAdminUsername = m_dialog.AskText("Remote admin username: ", a.strAdminUsername);
    a.strAdminPassword = m_dialog.AskSecret("Remote admin password: ", a.strAdminPassword);
    // Either part empty turns administration off; the answers keep what was typed, but Save then
    // skips writing the credentials.
    if (a.strAdminUsername.empty() || a.strAdminPassword.empty()) {
        m_out << "Remote administration requires both a username and password. Remote \n"
              << "administration has therefore been disabled.\n";
        a.bAdminEnabled = false;
    }
}

void ServerConfigurator::AskMaxUsers() {
    Answers& a = m_answers;
    // Only values above kMostUsers are cut, e.g. 1500 becomes 1000; a reply that is not a number
    // keeps the file's value.
    a.nMaxUsers = m_dialog.AskNumber("Maximum users allowed on server: ", a.nMaxUsers);
    if (a.nMaxUsers > kMostUsers) {
        m_out << "Maximum allowed users is " << kMostUsers << " and the value has been reduced.\n";
        a.nMaxUsers = kMostUsers;
    }
}

void ServerConfigurator::AskFileSharing() {
    Answers& a = m_answers;
    if (!m_dialog.AskYesNo("Enable file sharing: ")) {
        // An empty files root is what PrintSummary and Save treat as sharing disabled; the
        // disk-usage limit keeps its value from the file.
        a.strFilesRoot.clear();
        a.nDiskQuota = 0;
        return;
    }
    a.strFilesRoot = m_dialog.AskText(
        "Directory for root channel's file storage, e.g. C:\\Halvoxen: ", a.strFilesRoot);
    // The directory must exist and be enterable; a relative path is tested against the current
    // directory.
    if (a.strFilesRoot.empty() || !CanChangeInto(a.strFilesRoot)) {
        m_out << "Directory not found for file storage. File sharing disabled.\n";
        a.strFilesRoot.clear();
        a.nDiskQuota = 0;
        return;
    }
    // This one quota answer is saved both as the root channel's quota and as the quota for other
    // channels.
    a.nDiskQuota =
        m_dialog.AskNumber64("Disk quota (in bytes) per channel, 0 = disabled: ", a.nDiskQuota);
    a.nMaxDiskUsage =
        m_dialog.AskNumber64("Maximum disk usage (in bytes) for storing files: ", a.nMaxDiskUsage);
}

void ServerConfigurator::PrintSummary() {
    const Answers& a = m_answers;
    m_out << "\n\nYour Halvoxen server is now configured with the following settings:\n\n"
          << "Halvoxen server name: " << a.strServerName << "\n"
          << "Halvoxen server password: " << ConsoleDialog::Mask(a.strServerPassword) << "\n"
          << "Message of the Day: " << a.strMotd << "\n"
          << "Root channel topic: " << a.strRootTopic << "\n";
    if (a.bAdminEnabled) {
        m_out << "Remote administration enabled.\n"
              << "Remote admin username: " << a.strAdminUsername << "\n"
              << "Remote admin password: " << ConsoleDialog::Mask(a.strAdminPassword) << "\n";
    } else {
        m_out << "Remote administration disabled.\n";
    }
    m_out << "Maximum users allowed: " << a.nMaxUsers << "\n";
    // File sharing is shown as enabled exactly when a root directory survived AskFileSharing.
    if (!a.strFilesRoot.empty()) {
        m_out << "File sharing enabled.\n"
              << "Root directory for root channel: " << a.strFilesRoot << "\n"
              << "Disk quota in bytes per channel: " << a.nDiskQuota << "\n"
              << "Maximum disk usage for storing files: " << a.nMaxDiskUsage << "\n";
    } else {
        m_out << "File sharing disabled.\n";
    }
    m_out << (a.bServerLogging ? "Server logging enabled.\n" : "Server logging disabled.\n")
          << "\n";
}

bool ServerConfigurator::Save() {
    const Answers& a = m_answers;
    HalvoxenSettings& s = m_settings;
    // Each setter is called before bOk is tested, so one failure does not keep the later values
    // from being applied and SaveFile is still tried; the result is false if any step failed.
    bool bOk = s.SetServerName(a.strServerName);
    bOk = s.SetServerPassword(a.strServerPassword) && bOk;
    bOk = s.SetMotd(a.strMotd) && bOk;
    bOk = s.SetRootTopic(a.strRootTopic) && bOk;
    bOk = s.SetAdminEnabled(a.bAdminEnabled) && bOk;
    // With administration disabled the stored credentials are left untouched in the file.
    if (a.bAdminEnabled) {
        bOk = s.SetAdminUsername(a.strAdminUsername) && bOk;
        bOk = s.SetAdminPassword(a.strAdminPassword) && bOk;
    }
    bOk = s.SetMaxUsers(a.nMaxUsers) && bOk;
    bOk = s.SetFilesRoot(a.strFilesRoot) && bOk;
    bOk = s.SetRootDiskQuota(a.nDiskQuota) && bOk;
    bOk = s.SetChannelDiskQuota(a.nDiskQuota) && bOk;
    bOk = s.SetMaxDiskUsage(a.nMaxDiskUsage) && bOk;
    bOk = s.SetServerLogging(a.bServerLogging) && bOk;
    return s.SaveFile() && bOk;
}

void ServerConfigurator::PrintSaved() {
    // Reached only after a successful save.
    m_out << "Changes saved.\n\n"
          << "If your Halvoxen server is currently running the settings will not take\n"
          << "effect until you restart the server.\n\n"
          << "If you enabled remote administration you can now use the program \n"
          << "Halvoxen 3 Admin to configure your server while it's running by \n"
          << "using the username and password you specified.\n";
}

}  // namespace halvoxen
