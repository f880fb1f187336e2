// A private directory for the XML targets' files, made once per process in
// /dev/shm when it exists (the saves sync every write) and removed with its
// files at exit. Single-threaded, like libFuzzer's calls.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvoxen {
namespace fuzz {

class FuzzTempDir {
public:
    static FuzzTempDir& Get() {
        static FuzzTempDir s_dir;
        return s_dir;
    }

    // The path of a file in the directory.
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }

    // Replaces the file with exactly these bytes.
    std::string Write(const std::string& strName, const void* pData, std::size_t nSize) const {
        const std::string strPath = Path(strName);
        FILE* fp = std::fopen(strPath.c_str(), "wb");
        if (fp) {
            std::fwrite(pData, 1, nSize, fp);
            std::fclose(fp);
        }
        return strPath;
    }

    ~FuzzTempDir() {
        if (DIR* pDir = opendir(m_strDir.c_str())) {
            while (dirent* pEntry = readdir(pDir)) {
                const std::string strName = pEntry->d_name;
                if (strName != "." && strName != "..") {
                    unlink(Path(strName).c_str());
                }
            }
            closedir(pDir);
        }
        rmdir(m_strDir.c_str());
    }

private:
    FuzzTempDir() {
        std::string strTemplate =
            (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/hvfuzz.XXXXXX");
        if (!mkdtemp(&strTemplate[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_strDir = strTemplate;
    }

    std::string m_strDir;
};

}  // namespace fuzz
}  // namespace halvoxen
