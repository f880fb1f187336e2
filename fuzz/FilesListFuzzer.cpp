// Fuzzes the files list in two ways.
// 1. Arbitrary bytes as "FilesList.xml". Every channel path the document
//    mentions (and a few fixed ones) is read with GetFiles; adding a probe
//    file to the channel and removing it again must leave that channel's list
//    as it was, and a save must give a file that loads without an error.
// 2. Arbitrary bytes as a channel's names and a file's names (users choose
//    them): stored in a good list they must leave it loadable and be found
//    again under the same path.
// Texts that went through a file are compared as XmlText.h explains.
#include <fuzzer/FuzzedDataProvider.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempDir.h"
#include "fuzz/XmlText.h"
#include "settings/FilesList.h"
#include "settings/StoredText.h"

using namespace halvoxen;

namespace {

constexpr size_t kMaxPaths = 16;
const char* const kProbeName = "hv-fuzz-probe.bin";

// The channel paths that the document's channel elements spell, breadth
// first, as the server would ask for them.
void CollectPaths(const TiXmlElement* pChannel, const std::string& strPath,
                  std::vector<std::string>& vecPaths) {
    for (const TiXmlElement* pChild = pChannel->FirstChildElement("channel");
         pChild && vecPaths.size() < kMaxPaths; pChild = pChild->NextSiblingElement("channel")) {
        const char* szName = pChild->Attribute("name");
        if (szName && *szName && std::string(szName).find('/') == std::string::npos) {
            const std::string strChild = strPath + szName + "/";
            vecPaths.push_back(strChild);
            CollectPaths(pChild, strChild, vecPaths);
        }
    }
}

std::vector<std::string> PathsOf(const std::uint8_t* pData, std::size_t nSize) {
    std::vector<std::string> vecPaths = {"/", "/Lobby/", "/Lobby/Talk/"};
    TiXmlDocument doc;
    doc.Parse(std::string(reinterpret_cast<const char*>(pData), nSize).c_str());
    const TiXmlElement* pRoot = doc.RootElement();
    const TiXmlElement* pTop = pRoot ? pRoot->FirstChildElement("channel") : nullptr;
    if (pTop) {
        CollectPaths(pTop, "/", vecPaths);
    }
    return vecPaths;
}

bool SameFiles(const std::vector<FilesListEntry>& a, const std::vector<FilesListEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].strFileName != b[i].strFileName || a[i].strInternalName != b[i].strInternalName ||
            a[i].nFileSize != b[i].nFileSize || b[i].nUploadTime != 0) {
            return false;
        }
    }
    return true;
}

void CheckLoadedDocument(const std::string& strPath, const std::uint8_t* pData, std::size_t nSize) {
    FilesList files;
    files.LoadFile(strPath);
    for (const std::string& strChannel : PathsOf(pData, nSize)) {
        const std::vector<FilesListEntry> vecBefore = files.GetFiles(strChannel);
        // A file element without a name may be one without attributes,
        // which the next file added to the channel replaces by design.
        bool bSkip = false;
        for (const FilesListEntry& entry : vecBefore) {
            bSkip = bSkip || entry.strFileName == kProbeName || entry.strFileName.empty();
        }
        if (bSkip || !files.GetChannelElement(strChannel)) {
            continue;
        }
        FilesListEntry probe;
        probe.strFileName = kProbeName;
        probe.strInternalName = "data_" + std::to_string(nSize) + ".dat";
        probe.nFileSize = static_cast<int64_t>(nSize) * 1000003;
        probe.nUploadTime = 1234567890;
        files.AddFile(strChannel, probe);

        std::vector<FilesListEntry> vecWith = files.GetFiles(strChannel);
        FUZZ_CHECK(!vecWith.empty() && vecWith.back().strFileName == kProbeName &&
                       vecWith.back().strInternalName == probe.strInternalName &&
                       vecWith.back().nFileSize == probe.nFileSize,
                   "an added file is listed last in its channel");
        vecWith.pop_back();
        FUZZ_CHECK(SameFiles(vecBefore, vecWith), "adding a file keeps the others");

        files.RemoveFile(strChannel, kProbeName);
        FUZZ_CHECK(SameFiles(vecBefore, files.GetFiles(strChannel)),
                   "removing the added file restores the list");
    }
    files.SaveFile();
    FilesList reread;
    reread.LoadFile(strPath);
    FUZZ_CHECK(!reread.HasErrors(), "a saved files list loads without an error");
}

// A channel name as the server would have it: no "/" inside.
std::string ChannelName(FuzzedDataProvider& provider) {
    std::string strName = provider.ConsumeRandomLengthString(40);
    strName.erase(std::remove(strName.begin(), strName.end(), '/'), strName.end());
    return strName.empty() ? "c" : strName;
}

void CheckStoredValues(FuzzedDataProvider& provider) {
    const std::string strPath = fuzz::FuzzTempDir::Get().Path("values.xml");
    FilesList files;
    FUZZ_CHECK(files.CreateXMLFile(strPath), "a new files list is written");
    std::string strChannel = "/";
    for (int i = provider.ConsumeIntegralInRange(0, 2); i > 0; --i) {
        strChannel += ChannelName(provider) + "/";
    }
    FilesListEntry entry;
    entry.strFileName = provider.ConsumeRandomLengthString(64);
    entry.strInternalName = "data_" + std::to_string(provider.ConsumeIntegral<int32_t>()) + ".dat";
    entry.nFileSize = provider.ConsumeIntegral<int64_t>();
    entry.nUploadTime = provider.ConsumeIntegral<int32_t>();
    files.AddFile(strChannel, entry);

    FilesList reread;
    reread.LoadFile(strPath);
    FUZZ_CHECK(!reread.HasErrors(), "user texts leave the files list loadable");
    if (strChannel.find('\0') != std::string::npos) {
        return;  // a NUL ends the channel's name in the file
    }
    // Channel names that are not UTF-8 are stored with their stray bytes as
    // Latin-1 characters; the channels themselves are too, so the files are
    // found under the same names after a restart.
    std::string strStoredChannel = strChannel;
    MakeValidUtf8(strStoredChannel);
    const std::vector<FilesListEntry> vecFiles = reread.GetFiles(strStoredChannel);
    FUZZ_CHECK(vecFiles.size() == 1 &&
                   fuzz::SameXmlText(entry.strFileName, vecFiles[0].strFileName) &&
                   vecFiles[0].strInternalName == entry.strInternalName &&
                   vecFiles[0].nFileSize == entry.nFileSize,
               "a stored file is found again under its channel");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    CheckLoadedDocument(fuzz::FuzzTempDir::Get().Write("FilesList.xml", pData, nSize), pData,
                        nSize);
    FuzzedDataProvider provider(pData, nSize);
    CheckStoredValues(provider);
    return 0;
}
