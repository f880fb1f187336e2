// Hosting and the user registry: construction, properties, start and stop,
// user IDs, accepting connections, the keep-alive sweep and the statistics.
#include "server/ServerNode.h"

#include <ace/OS_NS_sys_time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>

#include "common/HvAssert.h"
#include "packets/TimerHandler.h"
#include "protocol/ChannelPath.h"

namespace halvoxen {
namespace server {

namespace {

// Users pinging every few seconds must see their events without Nagle's
// delay; a failure only costs latency.
void DisableNagle(ACE_SOCK_Stream& stream) {
    int nOne = 1;
    // The return value is ignored.
    stream.set_option(IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
}

}  // namespace

ServerNode::ServerNode(ACE_Reactor* pTcpReactor, ACE_Reactor* pUdpReactor,
                       ServerNodeListener* pListener)
    : m_acceptor(pTcpReactor),
      m_packetHandler(pUdpReactor),
      m_pRootChannel(std::make_shared<ServerChannel>()),
      m_pReactor(pTcpReactor),
      m_pListener(pListener) {
    // Marked static before the listener hears of it.
    m_pRootChannel->SetStatic(true);
    if (m_pListener) {
        m_pListener->OnChannelCreated(m_pRootChannel);
    }
}

// Users and channels point at each other; both links are cut so that
// neither outlives the node.
ServerNode::~ServerNode() {
    // StopServer takes the node lock itself, so it runs before the guard below is taken.
    if (m_bHosting) {
        StopServer();
    }
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    for (const auto& entry : m_mUsers) {
        // Each user's pointer to its channel is reset before the map drops the users.
        entry.second->SetChannel(serverchannel_t());
    }
    m_mUsers.clear();
    // Clear empties every subchannel the same way and drops it, so no channel keeps a user or a
    // subchannel after the node is gone.
    m_pRootChannel->Clear();
}

// --- Properties ------------------------------------------------------------

void ServerNode::SetMaxUsers(int nMaxUsers) {
    // Only the upper bound is checked: 1001 leaves the previous value in place.
    if (nMaxUsers <= 1000) {
        m_properties.maxUsers = nMaxUsers;
    }
}

void ServerNode::SetAdminAccount(const std::string& strUsername, const std::string& strPassword) {
    m_strAdminUsername = strUsername;
    m_strAdminPassword = strPassword;
}

bool ServerNode::AuthAdmin(const std::string& strUsername, const std::string& strPassword) const {
    // An empty configured name or password disables admin login. The name is compared without
    // regard to case, the password exactly.
    return !m_strAdminUsername.empty() && !m_strAdminPassword.empty() &&
           strcasecmp(m_strAdminUsername.c_str(), strUsername.c_str()) == 0 &&
           m_strAdminPassword == strPassword;
}

void ServerNode::SetRootDiskQuota(int64_t nQuota) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    m_pRootChannel->SetDiskQuota(nQuota);
    // The change is announced to users while the lock is still held.
    SendUpdateChannelToAll(m_pRootChannel);
}

int64_t ServerNode::GetRootDiskQuota() const {
    return m_pRootChannel->GetDiskQuota();
}

std::string ServerNode::GetRootTopic() const {
    return m_pRootChannel->GetTopic();
}

std::string ServerNode::GetRootOpPassword() const {
    return m_pRootChannel->GetOpPassword();
}

// --- Hosting ----------------------------------------------------------------

bool ServerNode::StartServer(int nTcpPort, int nUdpPort, uint32_t nAddress) {
    // A port of 0 on either side is refused before anything opens.
    if (!HV_VERIFY(!IsHosting(), "!IsHosting()") || nTcpPort == 0 || nUdpPort == 0) {
        return false;
    }
    bool bTcpOpen = false;
    {
        ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), false);
        ACE_INET_Addr tcpAddress(static_cast<u_short>(nTcpPort), static_cast<ACE_UINT32>(nAddress));
        bTcpOpen = m_acceptor.open(tcpAddress, m_pReactor, ACE_NONBLOCK, 1, 1) == 0;
        // The acceptor gets its listener only once its open has succeeded.
        if (bTcpOpen) {
            m_acceptor.SetListener(this);
        }
    }
    ACE_INET_Addr udpAddress(static_cast<u_short>(nUdpPort), static_cast<ACE_UINT32>(nAddress));
    // UDP is opened even when TCP failed, then closed again below, so a failed start leaves both
    // closed.
    const bool bUdpOpen = m_packetHandler.Open(udpAddress);
    if (!bTcpOpen) {
        if (bUdpOpen) {
            m_packetHandler.Close();
        }
        return false;
    }
    if (!bUdpOpen) {
        // The listener is cleared before the close, undoing the TCP side after a failed UDP open.
        m_acceptor.SetListener(nullptr);
        m_acceptor.close();
        return false;
    }
    // Outside the node lock: a datagram in progress holds the handler's
    // listener lock while it waits for the node lock.
    m_packetHandler.AddListener(this);

    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), false);
    // The same interval serves as the first delay and as the repeat period.
    const ACE_Time_Value tvInterval(kKeepAliveInterval);
    TimerHandler* pTimer = new TimerHandler(this, kKeepAliveTimerID);
    m_nKeepAliveTimerID = m_pReactor->schedule_timer(pTimer, nullptr, tvInterval, tvInterval);
    if (!HV_VERIFY(m_nKeepAliveTimerID >= 0, "m_nKeepAliveTimerID>=0")) {
        // handle_close is called on the handler the reactor refused. m_nKeepAliveTimerID stays
        // negative, so StopServer skips cancel_timer, and hosting still starts without the
        // keep-alive sweep.
        pTimer->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::TIMER_MASK);
    }
    m_bHosting = true;
    // GetUptime measures from this moment.
    m_tvStartTime = ACE_OS::gettimeofday();
    return true;
}

void ServerNode::StopServer() {
    if (!HV_VERIFY(IsHosting(), "IsHosting()") ||
        !HV_VERIFY(GetRootChannel() != nullptr, "!GetRootChannel().null()")) {
        return;
    }
    {
        ACE_GUARD(ACE_Lock, guard, GetNodeLock());
        // The configuration is saved before any user is disconnected.
        if (m_properties.autoSave && m_pListener) {
            m_pListener->OnSaveConfiguration(*this);
        }
        if (m_nKeepAliveTimerID >= 0) {
            m_pReactor->cancel_timer(m_nKeepAliveTimerID, nullptr, 0);
            // Set to -1 so that no later stop cancels the timer again.
            m_nKeepAliveTimerID = -1;
        }
        DisconnectAllUsers();
    }
    // The acceptor and the UDP handler are closed outside the node lock.
    m_acceptor.SetListener(nullptr);
    HV_VERIFY(m_acceptor.close() == 0, "bTcpClose");
    // Outside the node lock, as in StartServer.
    m_packetHandler.RemoveListener(this);
    HV_VERIFY(m_packetHandler.Close(), "bUdpClose");

    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    // The counters restart at zero, so statistics after a later start count only that run.
    m_nUsersServed = 0;
    m_nUsersPeak = 0;
    m_nVoiceBytesSent = 0;
    m_nVoiceBytesReceived = 0;
    m_bHosting = false;
}

// Each closing connection comes back through RemoveUser and leaves the map.
void ServerNode::DisconnectAllUsers() {
    while (!m_mUsers.empty()) {
        serveruser_t pUser = m_mUsers.begin()->second;
        pUser->Disconnect();
        // If the same user still heads the map, the disconnect did not come back through
        // RemoveUser, so the user is removed here; otherwise the loop would repeat forever on it.
        if (!m_mUsers.empty() && m_mUsers.begin()->second == pUser) {
            // The connection was already gone: no close will come back.
            RemoveUser(pUser->GetUserID());
        }
    }
}

// --- Registry ---------------------------------------------------------------

serverchannel_t ServerNode::GetChannel(const std::string& strPath) const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), serverchannel_t());
    return FindChannelByPath(m_pRootChannel, strPath);
}

serveruser_t ServerNode::GetUser(int nUserID) const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), serveruser_t());
    auto ite = m_mUsers.find(nUserID);
    return ite != m_mUsers.end() ? ite->second : serveruser_t();
}

int ServerNode::FindNewUserID(int& nLastUserID, const std::function<bool(int)>& isTaken) {
    bool bWrapped = false;
    for (;;) {
        // The counter moves before the check, so the search starts just after the last ID handed
        // out.
        const int nCandidate = ++nLastUserID;
        if (nCandidate <= kMaxUserID) {
            if (!isTaken(nCandidate)) {
                return nCandidate;
            }
            continue;
        }
        // A second overflow means every ID from 2 to kMaxUserID is taken; 0 reports that no ID is
        // free.
        if (bWrapped) {
            nLastUserID = 0;
            return 0;
        }
        // From 2 once more: 1 is given only by the first pass.
        bWrapped = true;
        // The next candidate is 2.
        nLastUserID = 1;
    }
}

int ServerNode::GetNewUserID() {
    // OnAccepted calls this while already holding the node lock, so this relies on the lock
    // letting the same thread take it again.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), 0);
    return FindNewUserID(m_nLastUserID,
                         [this](int nUserID) { return m_mUsers.count(nUserID) != 0; });
}

std::vector<serveruser_t> ServerNode::GetAuthorizedUsers() const {
    // The shared pointers are copied out, so the caller can use them after the lock is released.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), std::vector<serveruser_t>());
    std::vector<serveruser_t> vecUsers;
    for (const auto& entry : m_mUsers) {
        if (entry.second->IsAuthorized()) {
            vecUsers.push_back(entry.second);
        }
    }
    return vecUsers;
}

std::vector<serveruser_t> ServerNode::GetAdministrators() const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), std::vector<serveruser_t>());
    std::vector<serveruser_t> vecUsers;
    for (const auto& entry : m_mUsers) {
        if (entry.second->IsAuthorized() && entry.second->IsAdmin()) {
            vecUsers.push_back(entry.second);
        }
    }
    return vecUsers;
}

int ServerNode::GetAuthorizedUserCount() const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), 0);
    int nCount = 0;
    for (const auto& entry : m_mUsers) {
        // Connected sessions that are not authorized are not counted, so this can be lower than
        // the number of entries in m_mUsers.
        nCount += entry.second->IsAuthorized() ? 1 : 0;
    }
    return nCount;
}

// --- Accepting --------------------------------------------------------------

void ServerNode::OnAccepted(StreamHandler* pStreamHandler) {
    ACE_INET_Addr peerAddress;
    pStreamHandler->peer().get_remote_addr(peerAddress);
    DisableNagle(pStreamHandler->peer());
    serveruser_t pUser;
    {
        ACE_GUARD(ACE_Lock, guard, GetNodeLock());
        const int nUserID = GetNewUserID();
        // With no free ID the connection gets no session and the listener is not told.
        if (nUserID == 0) {
            return;
        }
        pUser =
            std::make_shared<ServerUser>(nUserID, *this, pStreamHandler->get_handle(), peerAddress);
        // The stream's events reach the session from here on.
        pStreamHandler->SetListener(pUser.get());
        m_mUsers[nUserID] = pUser;
        // The inactivity count starts at 0 and the welcome is queued before the lock is released.
        pUser->SetInactivity(0);
        pUser->SendWelcome(m_properties);
    }
    // The listener is called outside the node lock.
    if (m_pListener) {
        m_pListener->OnUserConnected(pUser, peerAddress);
    }
}

// --- Keep-alive -------------------------------------------------------------

void ServerNode::OnTimer(int nTimerID) {
    // Any other timer ID is ignored.
    if (nTimerID == kKeepAliveTimerID) {
        CheckKeepAlive();
    }
}

// Sessions that have not pinged for a minute are closed; transfer
// connections are never dropped here. The listener hears of each drop and
// the connections close outside the lock.
void ServerNode::CheckKeepAlive() {
    std::vector<serveruser_t> vecDropped;
    {
        ACE_GUARD(ACE_Lock, guard, GetNodeLock());
        for (const auto& entry : m_mUsers) {
            const serveruser_t& pUser = entry.second;
            // A session at or above kMaxInactivity is collected; any other session, transfer
            // connections included, has its count raised by one interval, so an idle session is
            // dropped at the first sweep after its count reaches the limit.
            if (pUser->GetInactivity() >= kMaxInactivity && !pUser->IsFileTransfer()) {
                vecDropped.push_back(pUser);
            } else {
                pUser->SetInactivity(pUser->GetInactivity() + kKeepAliveInterval);
            }
        }
    }
    for (const serveruser_t& pUser : vecDropped) {
        if (m_pListener) {
            m_pListener->OnUserDropped(pUser);
        }
        // The listener hears of each drop before that user's disconnect.
        pUser->Disconnect();
    }
}

// --- Statistics -------------------------------------------------------------

ACE_Time_Value ServerNode::GetUptime() const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), ACE_Time_Value::zero);
    // The time since the last successful StartServer.
    return ACE_OS::gettimeofday() - m_tvStartTime;
}

}  // namespace server
}  // namespace halvoxen
