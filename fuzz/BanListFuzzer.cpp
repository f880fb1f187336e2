// Fuzzes the ban list in two ways.
// 1. Arbitrary bytes as "BanList.xml", read through the count, every single
//    ban and the whole list, which must agree. Rewriting the list the way the
//    server saves it (clear, add each, save) and loading it again must give
//    the same bans.
// 2. Arbitrary bytes as the ban texts (a banned client chose its nickname):
//    stored in a good list they must leave it loadable and read back.
// Texts that went through a file are compared as XmlText.h explains.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempDir.h"
#include "fuzz/XmlText.h"
#include "settings/BanList.h"
#include "settings/StoredText.h"

using namespace halvoxen;

namespace {

bool SameBan(const BanInfo& a, const BanInfo& b) {
    return a.strAddress == b.strAddress && a.nBanTime == b.nBanTime &&
           a.strChannelPath == b.strChannelPath && a.nUserID == b.nUserID &&
           a.strNickname == b.strNickname;
}

// After a save and a load.
bool SameStoredBans(const std::vector<BanInfo>& a, const std::vector<BanInfo>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!fuzz::SameXmlText(a[i].strAddress, b[i].strAddress) ||
            a[i].nBanTime != b[i].nBanTime ||
            !fuzz::SameXmlText(a[i].strChannelPath, b[i].strChannelPath) ||
            !fuzz::SameXmlText(a[i].strNickname, b[i].strNickname) || b[i].nUserID != 0) {
            return false;
        }
    }
    return true;
}

void CheckLoadedDocument(const std::string& strPath) {
    BanList bans;
    bans.LoadFile(strPath);
    const int32_t nCount = bans.GetBanCount();
    const std::vector<BanInfo> vecBans = bans.GetBans();
    FUZZ_CHECK(nCount >= 0 && static_cast<size_t>(nCount) == vecBans.size(),
               "the count matches the list");
    for (int32_t i = 0; i < nCount; ++i) {
        BanInfo ban;
        FUZZ_CHECK(bans.GetBan(i, ban) && SameBan(ban, vecBans[i]), "each ban reads alone too");
        FUZZ_CHECK(ban.nUserID == 0, "a stored ban has no user ID");
        FUZZ_CHECK(ban.strAddress.size() <= kMaxStoredText &&
                       ban.strNickname.size() <= kMaxStoredText &&
                       ban.strChannelPath.size() <= kMaxStoredText,
                   "texts are cut to the stored bound");
    }
    BanInfo beyond;
    FUZZ_CHECK(!bans.GetBan(nCount, beyond) && !bans.GetBan(-1, beyond), "no ban beyond the list");

    bans.ClearBans();
    for (const BanInfo& ban : vecBans) {
        bans.AddBan(ban);
    }
    bans.SaveFile();
    BanList reread;
    reread.LoadFile(strPath);
    FUZZ_CHECK(SameStoredBans(vecBans, reread.GetBans()), "the bans read back unchanged");
}

void CheckStoredValues(FuzzedDataProvider& provider) {
    const std::string strPath = fuzz::FuzzTempDir::Get().Path("values.xml");
    BanList bans;
    FUZZ_CHECK(bans.CreateXMLFile(strPath), "a new ban list is written");
    std::vector<BanInfo> vecBans(provider.ConsumeIntegralInRange(1, 3));
    for (BanInfo& ban : vecBans) {
        ban.strAddress = CutStoredText(provider.ConsumeRandomLengthString(32));
        ban.strNickname = CutStoredText(provider.ConsumeRandomLengthString(600));
        ban.strChannelPath = CutStoredText(provider.ConsumeRandomLengthString(64));
        // Minute precision: what the file keeps of a time.
        ban.nBanTime = provider.ConsumeIntegral<int32_t>() / 60 * 60;
        bans.AddBan(ban);
    }
    BanList reread;
    reread.LoadFile(strPath);
    FUZZ_CHECK(!reread.HasErrors(), "client texts leave the ban list loadable");
    FUZZ_CHECK(SameStoredBans(vecBans, reread.GetBans()), "stored bans read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    CheckLoadedDocument(fuzz::FuzzTempDir::Get().Write("BanList.xml", pData, nSize));
    FuzzedDataProvider provider(pData, nSize);
    CheckStoredValues(provider);
    return 0;
}
