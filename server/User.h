// The properties of one user as clients see them: its ID, nickname, UDP
// address, the audio settings it announced, its status and version. The
// server stores the audio values and the packet protocol and passes them on
// without interpreting them.
// A plain record; the session that derives from it decides who may touch it
// (the node lock, see ServerUser).
#pragma once

#include <ace/INET_Addr.h>

#include <string>

namespace halvoxen {

class User {
public:
    explicit User(int nUserID) : m_nUserID(nUserID) {}
    virtual ~User() = default;

    virtual void SetUserID(int nUserID) { m_nUserID = nUserID; }
    virtual int GetUserID() const { return m_nUserID; }
    virtual void SetNickname(const std::string& strNickname) { m_strNickname = strNickname; }
    virtual std::string GetNickname() const { return m_strNickname; }
    virtual void SetEncodedFrameSize(int nSize) { m_nEncodedFrameSize = nSize; }
    virtual int GetEncodedFrameSize() const { return m_nEncodedFrameSize; }
    virtual void SetFPP(int nFPP) { m_nFPP = nFPP; }
    virtual int GetFPP() const { return m_nFPP; }
    virtual void SetFrameSize(int nSize) { m_nFrameSize = nSize; }
    virtual int GetFrameSize() const { return m_nFrameSize; }
    virtual void SetBandMode(int nBandMode) { m_nBandMode = nBandMode; }
    virtual int GetBandMode() const { return m_nBandMode; }
    // Unset (0.0.0.0, port 0) until the first hello datagram.
    virtual void SetUdpAddress(const ACE_INET_Addr& addr) { m_udpAddress = addr; }
    virtual const ACE_INET_Addr& GetUdpAddress() const { return m_udpAddress; }
    virtual void SetStatusMode(int nMode) { m_nStatusMode = nMode; }
    virtual int GetStatusMode() const { return m_nStatusMode; }
    virtual void SetStatusMessage(const std::string& strMessage) {
        m_strStatusMessage = strMessage;
    }
    virtual std::string GetStatusMessage() const { return m_strStatusMessage; }
    virtual void SetVersion(const std::string& strVersion) { m_strVersion = strVersion; }
    virtual std::string GetVersion() const { return m_strVersion; }
    virtual void SetPacketProtocol(int nProtocol) { m_nPacketProtocol = nProtocol; }
    virtual int GetPacketProtocol() const { return m_nPacketProtocol; }

private:
    int m_nUserID;
    int m_nBandMode = -1;
    int m_nEncodedFrameSize = -1;
    int m_nFrameSize = -1;
    int m_nFPP = -1;
    int m_nPacketProtocol = 0;
    std::string m_strNickname;
    ACE_INET_Addr m_udpAddress;  // 0.0.0.0 port 0
    int m_nStatusMode = 0;
    std::string m_strStatusMessage;
    std::string m_strVersion;
};

}  // namespace halvoxen
