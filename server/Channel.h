// One channel of the channel tree: its name, topic, users, operators,
// subchannels, shared files and disk quota, and the navigation of the tree.
// ChannelT is the concrete channel class derived from this template, UserT the
// user class; the template needs only `int GetUserID() const` from UserT.
//
// Ownership: a channel holds strong references to its subchannels and to its
// users and a weak reference to its parent, so a subtree lives while its
// parent lists it or anything else holds it, and a parent is never kept alive
// by its children.
//
// Threads: the tree takes no locks of its own. It is reached from the TCP and
// UDP reactor threads, always under the server node's lock, and the reference
// counts need not be atomic for its sake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/HvAssert.h"
#include "protocol/ChannelPath.h"
#include "server/FileInfo.h"

namespace halvoxen {

template <class ChannelT, class UserT>
class Channel {
public:
    using channel_t = std::shared_ptr<ChannelT>;
    using user_t = std::shared_ptr<UserT>;
    using users_t = std::map<int, user_t>;
    using operators_t = std::set<int>;
    using channels_t = std::vector<channel_t>;
    using files_t = std::vector<FileInfo>;

    Channel() = default;
    explicit Channel(const std::string& strName) : m_strName(strName) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    virtual ~Channel() { Channel::Clear(); }

    virtual void SetParentChannel(const channel_t& pParent) { m_pParent = pParent; }
    // The parent, or none for the root (or once the parent is gone).
    virtual channel_t GetParentChannel() const { return m_pParent.lock(); }
    virtual bool IsRootChannel() const { return GetParentChannel() == nullptr; }

    // Drops every user and operator and every subchannel, which first loses
    // its parent link and is cleared the same way. The users' own channel
    // references belong to whoever moves users between channels and are left
    // to it.
    virtual void Clear() {
        m_mUsers.clear();
        m_setOperators.clear();
        channels_t vecSubChannels;
        vecSubChannels.swap(m_vecSubChannels);
        for (const channel_t& pSubChannel : vecSubChannels) {
            pSubChannel->SetParentChannel(channel_t());
            pSubChannel->Channel::Clear();
        }
    }

    virtual std::string GetChannelName() const { return m_strName; }
    virtual void SetChannelName(const std::string& strName) { m_strName = strName; }

    // "/" followed by the names from the top level down, each followed by
    // "/"; the root is "/".
    virtual std::string GetChannelPath() const {
        std::vector<std::string> vecNames;
        if (!m_strName.empty()) {
            vecNames.push_back(m_strName);
        }
        for (channel_t pChannel = GetParentChannel(); pChannel;
             pChannel = pChannel->GetParentChannel()) {
            std::string strName = pChannel->GetChannelName();
            if (!strName.empty()) {
                vecNames.push_back(strName);
            }
        }
        return BuildChannelPath(std::vector<std::string>(vecNames.rbegin(), vecNames.rend()));
    }

    virtual void SetPasswordProtected(bool bProtected) { m_bPasswordProtected = bProtected; }
    virtual bool IsPasswordProtected() const { return m_bPasswordProtected; }

    virtual void SetTopic(const std::string& strTopic) { m_strTopic = strTopic; }
    virtual std::string GetTopic() const { return m_strTopic; }

    // Stores the user under the ID, replacing any user stored under it.
    virtual void AddUser(int nUserID, const user_t& pUser) { m_mUsers[nUserID] = pUser; }
    // Nothing when the ID is absent.
    virtual void RemoveUser(int nUserID) { m_mUsers.erase(nUserID); }
    virtual int GetUsersCount() const { return static_cast<int>(m_mUsers.size()); }
    // A snapshot in ID order; callers may keep it while the map changes.
    virtual std::vector<user_t> GetUsers() const {
        std::vector<user_t> vecUsers;
        vecUsers.reserve(m_mUsers.size());
        for (const auto& entry : m_mUsers) {
            vecUsers.push_back(entry.second);
        }
        return vecUsers;
    }

    // An ID may be an operator whether or not the user is in the channel.
    virtual void SetOperators(const operators_t& setOperators) { m_setOperators = setOperators; }
    virtual void AddOperator(int nUserID) { m_setOperators.insert(nUserID); }
    virtual bool IsOperator(int nUserID) const { return m_setOperators.count(nUserID) != 0; }
    // With bAlsoBelow the ID also leaves the direct subchannels' operators;
    // channels further down keep it.
    virtual void RemoveOperator(int nUserID, bool bAlsoBelow) {
        m_setOperators.erase(nUserID);
        if (bAlsoBelow) {
            for (const channel_t& pSubChannel : m_vecSubChannels) {
                pSubChannel->RemoveOperator(nUserID, false);
            }
        }
    }
    virtual operators_t GetOperators() const { return m_setOperators; }

    // The user stored under the ID; when absent and bRecursive, the first hit
    // of a depth-first search of the subchannels in creation order.
    virtual user_t GetUser(int nUserID, bool bRecursive) const {
        auto ite = m_mUsers.find(nUserID);
        if (ite != m_mUsers.end()) {
            return ite->second;
        }
        if (bRecursive) {
            for (const channel_t& pSubChannel : m_vecSubChannels) {
                if (user_t pUser = pSubChannel->GetUser(nUserID, true)) {
                    return pUser;
                }
            }
        }
        return user_t();
    }
    virtual bool UserExists(int nUserID) const { return m_mUsers.count(nUserID) != 0; }

    // True when both paths name the same channel; false for none.
    virtual bool SameChannel(const channel_t& pChannel) const {
        return pChannel && ChannelPathsEqual(GetChannelPath(), pChannel->GetChannelPath());
    }

    virtual bool IsStatic() const { return m_bStatic; }

    // The caller names the new channel, sets its parent and makes sure no
    // sibling has the same name; an empty reference is not added.
    virtual void AddSubChannel(const channel_t& pSubChannel) {
        if (!HV_VERIFY(pSubChannel != nullptr, "!pSubChannel.null()")) {
            return;
        }
        HV_VERIFY(!pSubChannel->GetChannelName().empty(), "!pSubChannel->GetChannelName().empty()");
        HV_VERIFY(pSubChannel->GetParentChannel() != nullptr,
                  "!pSubChannel->GetParentChannel().null()");
        m_vecSubChannels.push_back(pSubChannel);
    }
    // Removes the first subchannel of that name (ASCII case ignored), if any.
    virtual void RemoveSubChannel(const std::string& strName) {
        auto ite = FindSubChannel(strName);
        if (ite != m_vecSubChannels.end()) {
            m_vecSubChannels.erase(ite);
        }
    }
    virtual int GetSubChannelsCount() const { return static_cast<int>(m_vecSubChannels.size()); }
    // The first subchannel of that name (ASCII case ignored), or none.
    virtual channel_t GetSubChannel(const std::string& strName) const {
        auto ite = FindSubChannel(strName);
        return ite != m_vecSubChannels.end() ? *ite : channel_t();
    }
    // A copy in creation order.
    virtual channels_t GetSubChannels() const { return m_vecSubChannels; }

    virtual void SetDiskQuota(int64_t nQuota) { m_nDiskQuota = nQuota; }
    virtual int64_t GetDiskQuota() const { return m_nDiskQuota; }
    // The sizes of this channel's own files; subchannels are not counted.
    virtual int64_t GetDiskUsage() const {
        int64_t nUsage = 0;
        for (const FileInfo& file : m_vecFiles) {
            nUsage += file.fileSize;
        }
        return nUsage;
    }

    // Appends; duplicates are not checked.
    virtual void AddFile(const FileInfo& file) { m_vecFiles.push_back(file); }
    // Removes every record with exactly that name.
    virtual void RemoveFile(const std::string& strFileName) {
        files_t vecKept;
        for (const FileInfo& file : m_vecFiles) {
            if (file.fileName != strFileName) {
                vecKept.push_back(file);
            }
        }
        m_vecFiles.swap(vecKept);
    }
    virtual void ClearFiles() { m_vecFiles.clear(); }
    // File names compare exactly, case included.
    virtual bool FileExists(const std::string& strFileName) const {
        FileInfo file;
        return GetFile(strFileName, file);
    }
    // Copies the first record of that name into file.
    virtual bool GetFile(const std::string& strFileName, FileInfo& file) const {
        for (const FileInfo& candidate : m_vecFiles) {
            if (candidate.fileName == strFileName) {
                file = candidate;
                return true;
            }
        }
        return false;
    }
    // This channel's own records, in order of addition.
    virtual files_t GetFiles() const { return m_vecFiles; }
    // The records of this channel and of every channel below it.
    virtual int GetFilesCount() const {
        int nCount = static_cast<int>(m_vecFiles.size());
        for (const channel_t& pSubChannel : m_vecSubChannels) {
            nCount += pSubChannel->GetFilesCount();
        }
        return nCount;
    }

protected:
    typename channels_t::const_iterator FindSubChannel(const std::string& strName) const {
        for (auto ite = m_vecSubChannels.begin(); ite != m_vecSubChannels.end(); ++ite) {
            if (ChannelNamesEqual((*ite)->GetChannelName(), strName)) {
                return ite;
            }
        }
        return m_vecSubChannels.end();
    }

    bool m_bStatic = false;  // set only by the concrete class
    std::string m_strName;   // empty for the root
    std::string m_strTopic;
    users_t m_mUsers;
    channels_t m_vecSubChannels;  // in creation order
    operators_t m_setOperators;
    std::weak_ptr<ChannelT> m_pParent;
    bool m_bPasswordProtected = false;
    int64_t m_nDiskQuota = 0;
    files_t m_vecFiles;  // in order of addition
};

}  // namespace halvoxen
