// Fuzzes the settings file in two ways.
// 1. Arbitrary bytes as "HalvoxenService.xml", loaded and read through every
//    getter and the static channel tree. The tree must be numbered breadth
//    first from a root record 1 with every parent before its children and
//    every text within the stored bound; writing the tree back and loading
//    the file again must give the same tree; and a save of whatever was
//    loaded must give a file that loads without an error.
// 2. Arbitrary bytes as the values the server writes (names, passwords,
//    topics, the message of the day), which come from clients: stored in a
//    good file, they must leave it loadable and read back unchanged.
// Texts that went through a file are compared as XmlText.h explains.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempDir.h"
#include "fuzz/XmlText.h"
#include "settings/HalvoxenSettings.h"
#include "settings/StoredText.h"

using namespace halvoxen;

namespace {

// Every getter once; the values go to a sink so that none is optimised away.
void ReadEveryGetter(HalvoxenSettings& settings) {
    volatile size_t nTextSink = 0;
    for (const std::string& strText :
         {settings.GetServerName(), settings.GetServerPassword(), settings.GetMotd(),
          settings.GetRootTopic(), settings.GetRootOpPassword(), settings.GetFilesRoot(),
          settings.GetBindIp(), settings.GetOpMePassword(), settings.GetAdminUsername(),
          settings.GetAdminPassword()}) {
        nTextSink = strText.size();
    }
    volatile int64_t nValueSink = 0;
    for (const int64_t nValue :
         {settings.GetRootDiskQuota(), settings.GetChannelDiskQuota(), settings.GetMaxDiskUsage(),
          int64_t{settings.GetHostPort()}, int64_t{settings.GetSoundPort()},
          int64_t{settings.GetMaxUsers()}, int64_t{settings.GetAllowChannelCreation()},
          int64_t{settings.GetAllowOperators()}, int64_t{settings.GetServerLogging()},
          int64_t{settings.GetAdminEnabled()}, int64_t{settings.GetAutoSave()}}) {
        nValueSink = nValue;
    }
    (void)nTextSink;
    (void)nValueSink;
}

void CheckChannelTree(const ChannelPropMap& mChannels) {
    if (mChannels.empty()) {
        return;
    }
    FUZZ_CHECK(GetRootChannelId(mChannels) == 1, "the root record is number 1");
    int32_t nExpected = 1;
    for (const auto& [nID, prop] : mChannels) {
        FUZZ_CHECK(nID == nExpected++ && prop.nChannelID == nID, "numbers run from 1 without gaps");
        FUZZ_CHECK(nID == 1 ? prop.nParentID == 0 : (prop.nParentID >= 1 && prop.nParentID < nID),
                   "a parent comes before its children");
        for (const std::string* pText :
             {&prop.strName, &prop.strPassword, &prop.strTopic, &prop.strOpPassword}) {
            FUZZ_CHECK(pText->size() <= kMaxStoredText, "texts are cut to the stored bound");
        }
        const std::string strPath = GetChannelPropPath(nID, mChannels);
        FUZZ_CHECK(!strPath.empty() && strPath.front() == '/' && strPath.back() == '/',
                   "a channel path starts and ends with /");
    }
}

bool SameTreeQuiet(const ChannelPropMap& a, const ChannelPropMap& b);

void PrintTree(const char* szTitle, const ChannelPropMap& mChannels) {
    std::fprintf(stderr, "%s:\n", szTitle);
    for (const auto& [nID, prop] : mChannels) {
        std::fprintf(stderr, "  %d parent %d name \"%s\" topic \"%s\" quota %lld\n", nID,
                     prop.nParentID, prop.strName.c_str(), prop.strTopic.c_str(),
                     static_cast<long long>(prop.nDiskQuota));
    }
}

// Prints both trees when they differ, for the crash report.
bool SameTree(const ChannelPropMap& a, const ChannelPropMap& b) {
    if (SameTreeQuiet(a, b)) {
        return true;
    }
    PrintTree("written", a);
    PrintTree("read back", b);
    return false;
}

bool SameTreeQuiet(const ChannelPropMap& a, const ChannelPropMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const ChannelProp& pa = ia->second;
        const ChannelProp& pb = ib->second;
        if (ia->first != ib->first || pa.nParentID != pb.nParentID ||
            !fuzz::SameXmlText(pa.strName, pb.strName) ||
            !fuzz::SameXmlText(pa.strPassword, pb.strPassword) ||
            !fuzz::SameXmlText(pa.strTopic, pb.strTopic) || pa.nDiskQuota != pb.nDiskQuota ||
            !fuzz::SameXmlText(pa.strOpPassword, pb.strOpPassword)) {
            return false;
        }
    }
    return true;
}

void CheckLoadedDocument(const std::string& strBytes) {
    const fuzz::FuzzTempDir& dir = fuzz::FuzzTempDir::Get();
    const std::string strPath = dir.Write("HalvoxenService.xml", strBytes.data(), strBytes.size());
    HalvoxenSettings settings;
    settings.LoadFile(strPath);
    if (settings.HasErrors()) {
        const std::string strError = settings.GetError();
        FUZZ_CHECK(strError.find(" Line ") != std::string::npos && strError.back() == '.',
                   "an error names its position");
    }
    ReadEveryGetter(settings);
    ChannelPropMap mChannels;
    settings.GetStaticChannels(mChannels);
    CheckChannelTree(mChannels);

    settings.SaveFile();
    HalvoxenSettings saved;
    saved.LoadFile(strPath);
    FUZZ_CHECK(!saved.HasErrors(), "a saved settings file loads without an error");
    if (!mChannels.empty()) {
        settings.SetStaticChannels(mChannels);
        HalvoxenSettings reread;
        reread.LoadFile(strPath);
        ChannelPropMap mReread;
        reread.GetStaticChannels(mReread);
        FUZZ_CHECK(SameTree(mChannels, mReread), "the static channels read back unchanged");
    }
}

void CheckStoredValues(FuzzedDataProvider& provider) {
    const fuzz::FuzzTempDir& dir = fuzz::FuzzTempDir::Get();
    const std::string strPath = dir.Path("values.xml");
    HalvoxenSettings settings;
    FUZZ_CHECK(settings.CreateXMLFile(strPath) && settings.ResetToDefaults(),
               "a new settings file is written");
    const std::string strMotd = provider.ConsumeRandomLengthString(600);
    const std::string strPassword = provider.ConsumeRandomLengthString(64);
    settings.SetMotd(strMotd);
    settings.SetServerPassword(strPassword);

    // Parents never decrease, so the numbers are already breadth first and
    // the tree reads back under the same numbers.
    ChannelPropMap mChannels;
    const int nCount = provider.ConsumeIntegralInRange(1, 5);
    for (int32_t nID = 1; nID <= nCount; ++nID) {
        ChannelProp& prop = mChannels[nID];
        prop.nChannelID = nID;
        prop.nParentID = nID == 1 ? 0
                                  : provider.ConsumeIntegralInRange(
                                        std::max(1, mChannels[nID - 1].nParentID), nID - 1);
        prop.strTopic = CutStoredText(provider.ConsumeRandomLengthString(64));
        if (nID > 1) {
            // The root record carries only its topic into the tree; its
            // password, quota and operator password live elsewhere.
            prop.strName = CutStoredText(provider.ConsumeRandomLengthString(600));
            prop.strPassword = CutStoredText(provider.ConsumeRandomLengthString(64));
            prop.strOpPassword = CutStoredText(provider.ConsumeRandomLengthString(64));
            prop.nDiskQuota = provider.ConsumeIntegral<int64_t>();
        }
    }
    settings.SetStaticChannels(mChannels);

    HalvoxenSettings reread;
    reread.LoadFile(strPath);
    FUZZ_CHECK(!reread.HasErrors(), "client texts leave the settings file loadable");
    FUZZ_CHECK(fuzz::SameXmlText(strMotd, reread.GetMotd()) &&
                   fuzz::SameXmlText(strPassword, reread.GetServerPassword()),
               "stored texts read back");
    ChannelPropMap mReread;
    reread.GetStaticChannels(mReread);
    FUZZ_CHECK(SameTree(mChannels, mReread), "stored channels read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    CheckLoadedDocument(std::string(reinterpret_cast<const char*>(pData), nSize));
    FuzzedDataProvider provider(pData, nSize);
    CheckStoredValues(provider);
    return 0;
}
