// A scratch directory for one test, removed with everything in it at the end,
// and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace halvoxen {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place and creates the directory.
        std::string strTemplate = (std::filesystem::temp_directory_path() / "hvset.XXXXXX");
        if (mkdtemp(&strTemplate[0])) {
            m_strPath = strTemplate;
        }
        // On failure the path stays empty and the test fails, but construction still finishes.
        EXPECT_FALSE(m_strPath.empty());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_strPath, ec);
    }
    // Copying is barred so that two objects never remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& strName) const { return m_strPath + "/" + strName; }
    const std::string& Path() const { return m_strPath; }

    // Names of the entries in the directory, sorted.
    std::string Listing() const {
        std::set<std::string> setNames;
        for (const auto& entry : std::filesystem::directory_iterator(m_strPath)) {
            setNames.insert(entry.path().filename().string());
        }
        std::string strList;
        for (const auto& strName : setNames) {
            // Each name is followed by a space, so a directory holding only probe.xml gives
            // "probe.xml ".
            strList += strName + " ";
        }
        return strList;
    }

private:
    std::string m_strPath;
};

inline void WriteText(const std::string& strPath, const std::string& strText) {
    // Binary mode writes the text byte for byte, and trunc replaces any earlier content.
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
}

inline std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline mode_t FileMode(const std::string& strPath) {
    struct stat st {};
    stat(strPath.c_str(), &st);
    // Keeps the permission bits plus setuid, setgid and sticky. If stat fails, the zeroed struct
    // gives 0.
    return st.st_mode & 07777;
}

}  // namespace halvoxen
