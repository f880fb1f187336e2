// The server's settings file: <halvoxen version="3.3"><hosting>, every setting
// a value element under hosting, and the static channel tree in
// hosting/static-channels. Shared by the server and the configurator.
//
// Getters never fail: a missing or unreadable key gives that key's default.
// Every setter writes the whole file and returns whether that write worked.
// Same ownership and thread rules as XMLDocument.
#pragma once

#include <cstdint>
#include <string>

#include "settings/ChannelProp.h"
#include "settings/XMLDocument.h"

namespace halvoxen {

class HalvoxenSettings : public XMLDocument {
public:
    // Creates the file with an empty <halvoxen version="3.3"/> root.
    bool CreateXMLFile(const std::string& strFileName) override;
    TiXmlElement* GetRootElement() override;

    // Replaces the tree with the default document and saves it.
    bool ResetToDefaults();

    // The root's first hosting element, added in memory when missing.
    TiXmlElement* GetHostingElement();

    std::string GetServerName();
    std::string GetServerPassword();
    std::string GetMotd();
    std::string GetRootTopic();
    std::string GetRootOpPassword();
    int64_t GetRootDiskQuota();
    int64_t GetChannelDiskQuota();
    int64_t GetMaxDiskUsage();
    std::string GetFilesRoot();
    std::string GetBindIp();
    int32_t GetHostPort();   // -1 when missing
    int32_t GetSoundPort();  // -1 when missing
    int32_t GetMaxUsers();
    bool GetAllowChannelCreation();
    bool GetAllowOperators();
    bool GetServerLogging();
    std::string GetOpMePassword();
    bool GetAdminEnabled();
    std::string GetAdminUsername();
    std::string GetAdminPassword();
    bool GetAutoSave();

    bool SetServerName(const std::string& strValue);
    bool SetServerPassword(const std::string& strValue);
    bool SetMotd(const std::string& strValue);
    bool SetRootTopic(const std::string& strValue);
    bool SetRootOpPassword(const std::string& strValue);
    bool SetRootDiskQuota(int64_t nValue);
    bool SetChannelDiskQuota(int64_t nValue);
    bool SetMaxDiskUsage(int64_t nValue);
    bool SetFilesRoot(const std::string& strValue);
    bool SetMaxUsers(int32_t nValue);
    bool SetAllowChannelCreation(bool bValue);
    bool SetAllowOperators(bool bValue);
    bool SetServerLogging(bool bValue);
    bool SetOpMePassword(const std::string& strValue);
    bool SetAdminEnabled(bool bValue);
    bool SetAdminUsername(const std::string& strValue);
    bool SetAdminPassword(const std::string& strValue);
    bool SetAutoSave(bool bValue);

    // Reads the static channels into mChannels, numbered breadth first from
    // the root record (1, carrying root-topic, root-oppassword and
    // root-diskquota), each level in document order. Without a
    // static-channels element nothing is added, not even the root. A channel
    // element without a name is skipped with everything inside it.
    bool GetStaticChannels(ChannelPropMap& mChannels);

    // Writes root-topic and rebuilds static-channels from the records below
    // the map's root; a map without a root changes nothing. Returns whether
    // the file was written.
    bool SetStaticChannels(const ChannelPropMap& mChannels);

private:
    static TiXmlElement MakeChannelElement(const ChannelProp& prop);
    std::string GetHostingString(const char* szName, const char* szDefault);
    bool GetHostingBoolean(const char* szName, bool bDefault);
    int32_t GetHostingInteger(const char* szName, int32_t nDefault);
    int64_t GetHostingInteger64(const char* szName, int64_t nDefault);
};

}  // namespace halvoxen
