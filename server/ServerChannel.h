// A channel as the server keeps it: the channel tree's data plus the join
// password, the operator password, the static mark, and the events that tell
// the channel's users when users come, change or go, or a message arrives.
// The channel never touches the network; it calls its users' event senders,
// which queue one line each.
//
// UserT is the session class. It provides exactly these members:
//   int GetUserID() const;
//   std::shared_ptr<ServerChannelT<UserT>> GetChannel() const;  // or null
//   void SendAddUser(const std::shared_ptr<UserT>& user);        // "adduser"
//   void SendUpdateUser(const std::shared_ptr<UserT>& user);     // "updateuser"
//   void SendRemoveUser(const std::shared_ptr<UserT>& user,
//                       const std::string& strChannelPath);      // "removeuser"
//   void SendMessageDeliver(const TextMessage& msg);             // "messagedeliver"
// A user must already name this channel as its channel when it is added.
// The announcements walk a snapshot of the members, so a sender that changes
// the membership on this same thread (a failed session being removed) cannot
// break the walk.
//
// Ownership and threads as for every channel: held by its parent (the root by
// the server node), no locks of its own, used only under the node lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/HvAssert.h"
#include "server/Channel.h"
#include "server/TextMessage.h"

namespace halvoxen {

template <class UserT>
class ServerChannelT : public Channel<ServerChannelT<UserT>, UserT> {
    using Base = Channel<ServerChannelT<UserT>, UserT>;

public:
    using typename Base::channel_t;
    using typename Base::user_t;

    // The root has no name.
    ServerChannelT() = default;
    explicit ServerChannelT(const std::string& strName) : Base(strName) {}

    // The plain store of a user under an ID stays reachable beside the
    // announcing form below.
    using Base::AddUser;

    // Every subchannel is cleared the same way and dropped; the users are
    // dropped with their channel references left alone; the static and
    // password-protected marks fall, and name, topic and password become
    // empty.
    void Clear() override {
        typename Base::channels_t vecSubChannels;
        vecSubChannels.swap(this->m_vecSubChannels);
        for (const channel_t& pSubChannel : vecSubChannels) {
            pSubChannel->Clear();
        }
        this->m_mUsers.clear();
        this->m_bStatic = false;
        this->m_bPasswordProtected = false;
        this->m_strName.clear();
        this->m_strTopic.clear();
        m_strPassword.clear();
    }

    bool IsPasswordProtected() const override { return !m_strPassword.empty(); }

    // Tells every other member, in ID order, that the user leaves; the
    // leaving user is not told. Then erases the ID.
    void RemoveUser(int nUserID) override {
        auto userite = this->m_mUsers.find(nUserID);
        if (!HV_VERIFY(userite != this->m_mUsers.end(), "userite != m_mUsers.end()")) {
            return;
        }
        user_t pLeaving = userite->second;
        const std::string strPath = this->GetChannelPath();
        for (const user_t& pUser : this->GetUsers()) {
            if (pUser->GetUserID() != nUserID) {
                pUser->SendRemoveUser(pLeaving, strPath);
            }
        }
        Base::RemoveUser(nUserID);
    }

    // Stores the user under its ID and exchanges announcements in ID order:
    // the newcomer learns of every member, itself included, and every other
    // member learns of the newcomer once.
    virtual void AddUser(const user_t& pNewUser) {
        if (!HV_VERIFY(pNewUser != nullptr, "!pNewUser.null()")) {
            return;
        }
        HV_VERIFY(pNewUser->GetChannel() != nullptr, "!pNewUser->GetChannel().null()");
        Base::AddUser(pNewUser->GetUserID(), pNewUser);
        for (const user_t& pUser : this->GetUsers()) {
            pNewUser->SendAddUser(pUser);
            if (pUser != pNewUser) {
                pUser->SendAddUser(pNewUser);
            }
        }
    }

    // Announces the changed user to every member, itself included, in ID
    // order.
    virtual void UpdateUser(const user_t& pUpdUser) {
        if (!HV_VERIFY(pUpdUser != nullptr, "!pUpdUser.null()")) {
            return;
        }
        HV_VERIFY(pUpdUser->GetChannel() != nullptr, "!pUpdUser->GetChannel().null()");
        for (const user_t& pUser : this->GetUsers()) {
            pUser->SendUpdateUser(pUpdUser);
        }
    }

    // An empty password lets anyone join.
    virtual void SetPassword(const std::string& strPassword) { m_strPassword = strPassword; }
    virtual std::string GetPassword() const { return m_strPassword; }

    virtual void SetStatic(bool bStatic) { this->m_bStatic = bStatic; }

    // Hands the message to every member, in ID order.
    virtual void SendTextMessage(const TextMessage& msg) {
        for (const user_t& pUser : this->GetUsers()) {
            pUser->SendMessageDeliver(msg);
        }
    }

    // Gives operator rights through the "/op" chat command; empty = none.
    virtual void SetOpPassword(const std::string& strOpPassword) {
        m_strOpPassword = strOpPassword;
    }
    virtual std::string GetOpPassword() const { return m_strOpPassword; }

private:
    std::string m_strPassword;
    std::string m_strOpPassword;
};

}  // namespace halvoxen
