/*
 * Reads and writes the ban list document. A serverbans element under the banlist root holds one
 * serverban element per ban: the address is an attribute, and the time, nickname and channel path
 * are child elements. Each getter walks these elements afresh on every call, and texts are cut to
 * the stored length when read and when written. A list is saved by ClearBans followed by one
 * AddBan per ban.
 */
#include "settings/BanList.h"

#include <utility>

#include "settings/BanTime.h"
#include "settings/StoredText.h"

namespace halvoxen {

namespace {

// CreateXMLFile writes this for a new file. The sample ban sits inside an XML comment, so the file
// starts with no bans.
const char kDefaultDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<banlist version=\"1.0\">\n"
    "    <serverbans>\n"
    "        <!-- example begin<serverban address=\"192.168.0.1\">"
    "<bantime>2005/05/15 22:35</bantime><nickname>Olm_Pax</nickname>"
    "<channel-path>/mychannel/abcd</channel-path></serverban>example end -->\n"
    "    </serverbans>\n"
    "</banlist>\n";

const char kServerBan[] = "serverban";

}  // namespace

bool BanList::CreateXMLFile(const std::string& strFileName) {
    return CreateFromTemplate(strFileName, kDefaultDocument);
}

TiXmlElement* BanList::GetRootElement() {
    return GetOrAddRoot("banlist", "1.0");
}

// When the root has no serverbans element, an empty one is added, so nullptr comes back only when
// there is no root.
TiXmlElement* BanList::GetServerBansElement() {
    TiXmlElement* pRoot = GetRootElement();
    if (!pRoot) {
        return nullptr;
    }
    if (TiXmlElement* pBans = pRoot->FirstChildElement("serverbans")) {
        return pBans;
    }
    return ReplaceElement(pRoot, TiXmlElement("serverbans"));
}

int32_t BanList::GetBanCount() {
    int32_t nCount = 0;
    TiXmlElement* pBans = GetServerBansElement();
    // Only serverban elements are counted; comments and other elements are skipped.
    for (TiXmlElement* pBan = pBans ? pBans->FirstChildElement(kServerBan) : nullptr; pBan;
         pBan = pBan->NextSiblingElement(kServerBan)) {
        ++nCount;
    }
    return nCount;
}

bool BanList::GetBan(int32_t nIndex, BanInfo& ban) {
    // Each call reads the whole list, so looping GetBan up to GetBanCount reads it once per index.
    // A negative or too-large index gives false and leaves ban as it was.
    std::vector<BanInfo> vBans = GetBans();
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= vBans.size()) {
        return false;
    }
    ban = vBans[nIndex];
    return true;
}

std::vector<BanInfo> BanList::GetBans() {
    std::vector<BanInfo> vBans;
    TiXmlElement* pBans = GetServerBansElement();
    for (TiXmlElement* pBan = pBans ? pBans->FirstChildElement(kServerBan) : nullptr; pBan;
         pBan = pBan->NextSiblingElement(kServerBan)) {
        BanInfo ban;
        const char* szAddress = pBan->Attribute("address");
        ban.strAddress = CutStoredText(szAddress ? szAddress : "");
        std::string strTime;
        GetString(pBan, "bantime", strTime);
        // The time is read from its stored text form, and nUserID stays 0.
        ban.nBanTime = ParseBanTime(strTime);
        GetString(pBan, "nickname", ban.strNickname);
        ban.strNickname = CutStoredText(ban.strNickname);
        GetString(pBan, "channel-path", ban.strChannelPath);
        ban.strChannelPath = CutStoredText(ban.strChannelPath);
        vBans.push_back(std::move(ban));
    }
    return vBans;
}

void BanList::ClearBans() {
    if (TiXmlElement* pBans = GetServerBansElement()) {
        // Clear removes every child, including the sample comment from the default document.
        pBans->Clear();
    }
}

void BanList::AddBan(const BanInfo& ban) {
    // The children follow the order bantime, nickname, channel-path. Each ban is appended at the
    // end, so the order of AddBan calls is the order in the file.
    TiXmlElement element(kServerBan);
    element.SetAttribute("address", CutStoredText(ban.strAddress));
    element.InsertEndChild(MakeValueElement("bantime", FormatBanTime(ban.nBanTime)));
    element.InsertEndChild(MakeValueElement("nickname", CutStoredText(ban.strNickname)));
    element.InsertEndChild(MakeValueElement("channel-path", CutStoredText(ban.strChannelPath)));
    AppendElement(GetServerBansElement(), element);
}

}  // namespace halvoxen
