// The library's picture of the server as the administrator sees it: server
// properties, channels (with library-given IDs), users, operators, files
// (with library-given IDs), the ban list and the running file transfers.
// Built from the server's event lines, read through the record queries.
//
// Owned by the AdminClient. The network thread applies events and updates
// transfers; the program's thread queries. One mutex guards everything and
// is held only inside these member functions: no I/O, no posting, no
// callback runs under it. ApplyEvent returns the messages the change calls
// for, in order, for the caller to post after the lock is gone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/Halvoxen3.h"
#include "client/PostedMessage.h"
#include "protocol/CommandLine.h"

namespace halvoxen {
namespace client {

class AdminModel {
public:
    // Forgets everything (a new connection attempt starts).
    void Clear();

    // --- Network thread ---
    // Applies one event line (its name in lower case and its fields);
    // events that do not concern the model change nothing.
    std::vector<PostedMessage> ApplyEvent(const std::string& strName,
                                          const PropertyMap& properties);
    void SetLoginName(const std::string& strName);
    bool IsLoggedIn() const;

    // --- Transfers (either thread) ---
    void AddTransfer(const FileTransferRecord& record);
    void SetTransferServerID(int nTransferID, int nServerTransferID);
    void SetTransferProgress(int nTransferID, std::int64_t nFileSize, std::int64_t nTransferred);
    // False when the transfer was not known.
    bool RemoveTransfer(int nTransferID);
    void RemoveAllTransfers();

    // --- Lookups for building commands (program thread) ---
    // The path of a channel; false when the channel is unknown.
    bool GetChannelPath(int nChannelID, std::string& strPath) const;
    // A channel's file: its name and size; false when unknown.
    bool GetFile(int nChannelID, int nFileID, std::string& strName, std::int64_t& nSize) const;

    // --- Record queries (program thread); false when not found ---
    bool GetServerProperties(ServerPropertiesRecord& record) const;
    bool GetUser(int nUserID, UserRecord& record) const;
    // As GetUser, and also the library's own session.
    bool GetAnyUser(int nUserID, UserRecord& record) const;
    bool GetChannel(int nChannelID, ChannelRecord& record) const;
    bool IsChannelOperator(int nUserID, int nChannelID) const;
    bool GetChannelFilesCount(int nChannelID, int& nCount) const;
    bool GetChannelFileID(int nChannelID, int nIndex, int& nFileID) const;
    bool GetFileInfo(int nFileID, FileInfoRecord& record) const;
    bool GetTransfer(int nTransferID, FileTransferRecord& record) const;
    bool GetFileShare(std::string& strRoot, std::int64_t& nQuota, std::int64_t& nMaxUsage) const;
    // The last ban list received; false before the first one.
    bool GetBannedUsers(std::vector<BannedUserRecord>& vecBans) const;

private:
    struct ChannelEntry {
        int nParentID = 0;
        std::string strPath;
        std::string strName;
        std::string strTopic;
        std::string strPassword;
        std::string strOpPassword;
        bool bProtected = false;
        bool bStatic = false;
        std::int64_t nDiskQuota = 0;
        std::set<int> setOperators;
        std::vector<int> vecFiles;  // file IDs in order of arrival
    };
    struct FileEntry {
        int nChannelID = 0;
        std::string strName;
        std::int64_t nSize = 0;
    };
    using Posts = std::vector<PostedMessage>;
    using Handler = void (AdminModel::*)(const PropertyMap&, Posts&);
    struct EventRow {
        const char* szName;
        Handler handler;
    };
    static const EventRow kEvents[];

    void OnWelcome(const PropertyMap& properties, Posts& posts);
    void OnServerUpdate(const PropertyMap& properties, Posts& posts);
    void OnFileShareInfo(const PropertyMap& properties, Posts& posts);
    void OnAddChannel(const PropertyMap& properties, Posts& posts);
    void OnUpdateChannel(const PropertyMap& properties, Posts& posts);
    void OnRemoveChannel(const PropertyMap& properties, Posts& posts);
    void OnLoggedIn(const PropertyMap& properties, Posts& posts);
    void OnLoggedOut(const PropertyMap& properties, Posts& posts);
    void OnAddUser(const PropertyMap& properties, Posts& posts);
    void OnUpdateUser(const PropertyMap& properties, Posts& posts);
    void OnRemoveUser(const PropertyMap& properties, Posts& posts);
    void OnAddFile(const PropertyMap& properties, Posts& posts);
    void OnRemoveFile(const PropertyMap& properties, Posts& posts);
    void OnUserBanned(const PropertyMap& properties, Posts& posts);
    void OnDone(const PropertyMap& properties, Posts& posts);

    void ReadServerProperties(const PropertyMap& properties);
    // Adds or replaces the channel of the event; its ID, 0 without a path.
    int StoreChannel(const PropertyMap& properties, bool& bNew);
    void RemoveChannelTree(int nChannelID, Posts& posts);
    // Stores the user of the event, in the channel it names.
    void StoreUser(int nUserID, const PropertyMap& properties);
    int FindChannelID(const std::string& strPath) const;

    mutable std::mutex m_mutex;
    ServerPropertiesRecord m_properties{};
    bool m_bHaveProperties = false;
    int m_nOwnUserID = 0;
    std::string m_strLoginName;
    bool m_bLoggedIn = false;
    std::string m_strFilesRoot;
    std::int64_t m_nDefaultQuota = 0;
    std::int64_t m_nMaxDiskUsage = 0;
    bool m_bHaveFileShare = false;
    int m_nLastChannelID = 0;
    int m_nLastFileID = 0;
    std::map<int, ChannelEntry> m_mChannels;
    std::map<std::string, int> m_mChannelIDs;  // path in lower case -> channel ID
    std::map<int, UserRecord> m_mUsers;
    std::map<int, FileEntry> m_mFiles;
    std::vector<BannedUserRecord> m_vecBansArriving;
    std::vector<BannedUserRecord> m_vecBans;
    bool m_bHaveBans = false;
    std::map<int, FileTransferRecord> m_mTransfers;
};

}  // namespace client
}  // namespace halvoxen
