/*
 * Reads and writes the server settings document. Every scalar goes through GetHostingElement and a
 * typed helper that starts from the key's own default, so a missing key reads as that default;
 * setters hand the value to the matching Put helper. The static channel tree is converted between
 * nested channel elements under static-channels and a flat ChannelPropMap, breadth first in both
 * directions.
 */
#include "settings/HalvoxenSettings.h"

#include <deque>
#include <set>
#include <utility>

#include "settings/StoredText.h"

namespace halvoxen {

namespace {

const char kRootName[] = "halvoxen";
const char kRootVersion[] = "3.3";

// Used by CreateXMLFile; it has no hosting element, so the first getter adds one in memory.
const char kEmptyDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><halvoxen version=\"3.3\" />";

// The example channel sits in a comment, its parts separated by tabs.
const char kDefaultDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<halvoxen version=\"3.3\">\n"
    "    <hosting>\n"
    "        <server-name>Halvoxen Server</server-name>\n"
    "        <server-password></server-password>\n"
    "        <root-topic></root-topic>\n"
    "        <root-diskquota>0</root-diskquota>\n"
    "        <root-oppassword></root-oppassword>\n"
    "        <motd></motd>\n"
    "        <hostport>10300</hostport>\n"
    "        <soundport>10301</soundport>\n"
    "        <bind-ip></bind-ip>\n"
    "        <max-users>1000</max-users>\n"
    "        <allow-channel-creation>true</allow-channel-creation>\n"
    "        <allow-operators>true</allow-operators>\n"
    "        <server-logging>true</server-logging>\n"
    "        <op-me-password></op-me-password>\n"
    "        <admin-enabled>false</admin-enabled>\n"
    "        <admin-username></admin-username>\n"
    "        <admin-password></admin-password>\n"
    "        <files-root></files-root>\n"
    "        <channel-diskquota>0</channel-diskquota>\n"
    "        <max-diskusage>0</max-diskusage>\n"
    "        <static-channels>\n"
    "            <!-- <channel>\t<name>Channel 1</name>\t<password>pebble742</password>\t"
    "<topic>My Topic</topic>\t<diskquota>0</diskquota>\t<op-password>opmarble</op-password>\t"
    "</channel> -->\n"
    "        </static-channels>\n"
    "    </hosting>\n"
    "</halvoxen>\n";

const char kStaticChannels[] = "static-channels";
const char kChannel[] = "channel";

}  // namespace

// Builds one channel element holding only the record's own values, with texts cut to
// kMaxStoredText; SetStaticChannels adds the subchannels to the inserted copy afterwards.
TiXmlElement HalvoxenSettings::MakeChannelElement(const ChannelProp& prop) {
    TiXmlElement channel(kChannel);
    channel.InsertEndChild(MakeValueElement("name", CutStoredText(prop.strName)));
    channel.InsertEndChild(MakeValueElement("password", CutStoredText(prop.strPassword)));
    channel.InsertEndChild(MakeValueElement("topic", CutStoredText(prop.strTopic)));
    channel.InsertEndChild(MakeValueElement("diskquota", std::to_string(prop.nDiskQuota)));
    channel.InsertEndChild(MakeValueElement("op-password", CutStoredText(prop.strOpPassword)));
    return channel;
}

bool HalvoxenSettings::CreateXMLFile(const std::string& strFileName) {
    return CreateFromTemplate(strFileName, kEmptyDocument);
}

TiXmlElement* HalvoxenSettings::GetRootElement() {
    return GetOrAddRoot(kRootName, kRootVersion);
}

// The default document differs from the getters' defaults in places. It holds hostport 10300 and
// soundport 10301, where a missing key reads -1, and it has no auto-save key. It keeps its example
// channel in a comment, so reading it yields only the root record.
bool HalvoxenSettings::ResetToDefaults() {
    ParseTemplate(kDefaultDocument);
    return SaveFile();
}

TiXmlElement* HalvoxenSettings::GetHostingElement() {
    TiXmlElement* pRoot = GetRootElement();
    if (!pRoot) {
        return nullptr;
    }
    // A present hosting element is returned as is; only a missing one is added, and that addition
    // is not saved here.
    if (TiXmlElement* pHosting = pRoot->FirstChildElement("hosting")) {
        return pHosting;
    }
    // InsertEndChild stores a copy of the temporary and returns that copy, or null when insertion
    // fails.
    TiXmlNode* pNode = pRoot->InsertEndChild(TiXmlElement("hosting"));
    return pNode ? pNode->ToElement() : nullptr;
}

std::string HalvoxenSettings::GetHostingString(const char* szName, const char* szDefault) {
    std::string strValue;
    // Whenever GetString reports failure the default is returned; strValue is used only on
    // success.
    return GetString(GetHostingElement(), szName, strValue) ? strValue : szDefault;
}

bool HalvoxenSettings::GetHostingBoolean(const char* szName, bool bDefault) {
    // Starting from the default means a failed read leaves the default in place; the same holds
    // for both integer getters.
    bool bValue = bDefault;
    GetBoolean(GetHostingElement(), szName, bValue);
    return bValue;
}

int32_t HalvoxenSettings::GetHostingInteger(const char* szName, int32_t nDefault) {
    int32_t nValue = nDefault;
    GetInteger(GetHostingElement(), szName, nValue);
    return nValue;
}

int64_t HalvoxenSettings::GetHostingInteger64(const char* szName, int64_t nDefault) {
    int64_t nValue = nDefault;
    GetInteger64(GetHostingElement(), szName, nValue);
    return nValue;
}

std::string HalvoxenSettings::GetServerName() {
    return GetHostingString("server-name", "");
}
std::string HalvoxenSettings::GetServerPassword() {
    return GetHostingString("server-password", "");
}
std::string HalvoxenSettings::GetMotd() {
    return GetHostingString("motd", "");
}
std::string HalvoxenSettings::GetRootTopic() {
    return GetHostingString("root-topic", "");
}
std::string HalvoxenSettings::GetRootOpPassword() {
    return GetHostingString("root-oppassword", "");
}
int64_t HalvoxenSettings::GetRootDiskQuota() {
    return GetHostingInteger64("root-diskquota", 0);
}
int64_t HalvoxenSettings::GetChannelDiskQuota() {
    return GetHostingInteger64("channel-diskquota", 0);
}
int64_t HalvoxenSettings::GetMaxDiskUsage() {
    return GetHostingInteger64("max-diskusage", 0);
}
std::string HalvoxenSettings::GetFilesRoot() {
    return GetHostingString("files-root", "");
}
std::string HalvoxenSettings::GetBindIp() {
    return GetHostingString("bind-ip", "");
}
int32_t HalvoxenSettings::GetHostPort() {
    // -1 marks an unset port; the default document holds 10300.
    return GetHostingInteger("hostport", -1);
}
int32_t HalvoxenSettings::GetSoundPort() {
    return GetHostingInteger("soundport", -1);
}
int32_t HalvoxenSettings::GetMaxUsers() {
    return GetHostingInteger("max-users", 1000);
}
bool HalvoxenSettings::GetAllowChannelCreation() {
    return GetHostingBoolean("allow-channel-creation", true);
}
bool HalvoxenSettings::GetAllowOperators() {
    return GetHostingBoolean("allow-operators", true);
}
bool HalvoxenSettings::GetServerLogging() {
    return GetHostingBoolean("server-logging", true);
}
std::string HalvoxenSettings::GetOpMePassword() {
    return GetHostingString("op-me-password", "");
}
bool HalvoxenSettings::GetAdminEnabled() {
    return GetHostingBoolean("admin-enabled", false);
}
std::string HalvoxenSettings::GetAdminUsername() {
    return GetHostingString("admin-username", "");
}
std::string HalvoxenSettings::GetAdminPassword() {
    return GetHostingString("admin-password", "");
}
bool HalvoxenSettings::GetAutoSave() {
    // The default document has no auto-save element, so this reads false until SetAutoSave writes
    // one.
    return GetHostingBoolean("auto-save", false);
}

bool HalvoxenSettings::SetServerName(const std::string& strValue) {
    // Values are stored as given; texts are cut to kMaxStoredText only when channels are read or
    // written.
    return PutString(GetHostingElement(), "server-name", strValue);
}
bool HalvoxenSettings::SetServerPassword(const std::string& strValue) {
    return PutString(GetHostingElement(), "server-password", strValue);
}
bool HalvoxenSettings::SetMotd(const std::string& strValue) {
    return PutString(GetHostingElement(), "motd", strValue);
}
bool HalvoxenSettings::SetRootTopic(const std::string& strValue) {
    return PutString(GetHostingElement(), "root-topic", strValue);
}
bool HalvoxenSettings::SetRootOpPassword(const std::string& strValue) {
    return PutString(GetHostingElement(), "root-oppassword", strValue);
}
bool HalvoxenSettings::SetRootDiskQuota(int64_t nValue) {
    return PutInteger64(GetHostingElement(), "root-diskquota", nValue);
}
bool HalvoxenSettings::SetChannelDiskQuota(int64_t nValue) {
    return PutInteger64(GetHostingElement(), "channel-diskquota", nValue);
}
bool HalvoxenSettings::SetMaxDiskUsage(int64_t nValue) {
    return PutInteger64(GetHostingElement(), "max-diskusage", nValue);
}
bool HalvoxenSettings::SetFilesRoot(const std::string& strValue) {
    return PutString(GetHostingElement(), "files-root", strValue);
}
bool HalvoxenSettings::SetMaxUsers(int32_t nValue) {
    return PutInteger(GetHostingElement(), "max-users", nValue);
}
bool HalvoxenSettings::SetAllowChannelCreation(bool bValue) {
    return PutBoolean(GetHostingElement(), "allow-channel-creation", bValue);
}
bool HalvoxenSettings::SetAllowOperators(bool bValue) {
    return PutBoolean(GetHostingElement(), "allow-operators", bValue);
}
bool HalvoxenSettings::SetServerLogging(bool bValue) {
    return PutBoolean(GetHostingElement(), "server-logging", bValue);
}
bool HalvoxenSettings::SetOpMePassword(const std::string& strValue) {
    return PutString(GetHostingElement(), "op-me-password", strValue);
}
bool HalvoxenSettings::SetAdminEnabled(bool bValue) {
    return PutBoolean(GetHostingElement(), "admin-enabled", bValue);
}
bool HalvoxenSettings::SetAdminUsername(const std::string& strValue) {
    return PutString(GetHostingElement(), "admin-username", strValue);
}
bool HalvoxenSettings::SetAdminPassword(const std::string& strValue) {
    return PutString(GetHostingElement(), "admin-password", strValue);
}
bool HalvoxenSettings::SetAutoSave(bool bValue) {
    return PutBoolean(GetHostingElement(), "auto-save", bValue);
}

bool HalvoxenSettings::GetStaticChannels(ChannelPropMap& mChannels) {
    TiXmlElement* pHosting = GetHostingElement();
    if (!pHosting) {
        return false;
    }
    // The root record is prepared first but enters mChannels only through the queue, so without
    // static-channels nothing is added.
    ChannelProp root;
    root.nChannelID = 1;
    root.strTopic = CutStoredText(GetRootTopic());
    root.strOpPassword = CutStoredText(GetRootOpPassword());
    root.nDiskQuota = GetRootDiskQuota();
    // Numbers are handed out across the whole tree in breadth-first order. With A holding C, and B
    // after A, the records are root 1, A 2, B 3 and C 4, with C's parent 2.
    int32_t nNextID = 2;

    const TiXmlElement* pStatic = pHosting->FirstChildElement(kStaticChannels);
    if (!pStatic) {
        return true;
    }
    // Each queue entry pairs an element with the record made from it. The root's element is
    // static-channels itself, so its channel children form the first level.
    std::deque<std::pair<const TiXmlElement*, ChannelProp>> queue;
    queue.emplace_back(pStatic, root);
    while (!queue.empty()) {
        const TiXmlElement* pElement = queue.front().first;
        // This is a reference into the deque's front: appending at the back keeps it valid, and
        // pop_front must stay after the inner loop.
        const ChannelProp& prop = queue.front().second;
        // mChannels is not cleared: records with the same numbers are overwritten, and others
        // stay.
        mChannels[prop.nChannelID] = prop;
        for (const TiXmlElement* pChild = pElement->FirstChildElement(kChannel); pChild;
             pChild = pChild->NextSiblingElement(kChannel)) {
            ChannelProp sub;
            // A nameless element consumes no number, and its children are never queued.
            if (!GetString(pChild, "name", sub.strName)) {
                continue;
            }
            sub.nChannelID = nNextID++;
            sub.nParentID = prop.nChannelID;
            sub.strName = CutStoredText(sub.strName);
            GetString(pChild, "password", sub.strPassword);
            sub.strPassword = CutStoredText(sub.strPassword);
            GetString(pChild, "topic", sub.strTopic);
            sub.strTopic = CutStoredText(sub.strTopic);
            GetInteger64(pChild, "diskquota", sub.nDiskQuota);
            GetString(pChild, "op-password", sub.strOpPassword);
            sub.strOpPassword = CutStoredText(sub.strOpPassword);
            queue.emplace_back(pChild, std::move(sub));
        }
        queue.pop_front();
    }
    return true;
}

bool HalvoxenSettings::SetStaticChannels(const ChannelPropMap& mChannels) {
    // A map without a parent-0 record, or whose first such record is numbered 0 or below, counts
    // as having no root, and nothing is written.
    int32_t nRootID = GetRootChannelId(mChannels);
    if (nRootID <= 0) {
        return true;
    }
    TiXmlElement staticChannels(kStaticChannels);
    // Only the root's topic goes back; its op password and disk quota are not written here.
    SetRootTopic(mChannels.at(nRootID).strTopic);

    // The tree is built detached and saved once when it replaces the old one.
    // A map whose parent numbers loop must not make the walk endless.
    std::set<int32_t> setVisited{nRootID};
    // The queue pairs a record number with the element its children go under, starting with the
    // detached static-channels element. Records whose parent chain never reaches the root are
    // never written.
    std::deque<std::pair<int32_t, TiXmlElement*>> queue;
    queue.emplace_back(nRootID, &staticChannels);
    while (!queue.empty()) {
        // The pair is copied out, so the front can be dropped before its children are appended.
        auto [nID, pElement] = queue.front();
        queue.pop_front();
        for (const auto& entry : GetSubChannelProps(nID, mChannels)) {
            // A number already written, such as the root reached again through a loop, is skipped.
            if (!setVisited.insert(entry.first).second) {
                continue;
            }
            // Children must go under the inserted copy, not the temporary from MakeChannelElement,
            // which is gone after this line.
            TiXmlNode* pCopy = pElement->InsertEndChild(MakeChannelElement(entry.second));
            if (pCopy && pCopy->ToElement()) {
                queue.emplace_back(entry.first, pCopy->ToElement());
            }
        }
    }
    // When the swap fails, nothing is saved and false is returned.
    if (!ReplaceElementInTree(GetHostingElement(), staticChannels)) {
        return false;
    }
    return SaveFile();
}

}  // namespace halvoxen
