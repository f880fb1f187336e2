/*
 * Turns host names into IPv4 socket addresses on a single worker thread. Resolve queues a tagged
 * request under the mutex and wakes the worker. Run takes the requests one at a time and calls the
 * callback outside the lock. The destructor sets the stop flag and joins the thread.
 */
#include "client/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace halvoxen {
namespace client {

namespace {

// A dotted IPv4 literal is taken by inet_pton with no lookup; anything else goes through
// getaddrinfo limited to IPv4, and the first result's address is used. The port is set first so
// both paths return it.
bool ResolveHost(const std::string& strHost, int nPort, sockaddr_in& address) {
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    if (::inet_pton(AF_INET, strHost.c_str(), &address.sin_addr) == 1) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (::getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        return false;
    }
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr;
    ::freeaddrinfo(pResult);
    return true;
}

}  // namespace

// m_thread is declared last, so the callback, mutex and queue are built before Run starts on the
// new thread.
HostResolver::HostResolver(Callback callback)
    : m_callback(std::move(callback)), m_thread(&HostResolver::Run, this) {}

HostResolver::~HostResolver() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_deqRequests.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void HostResolver::Resolve(unsigned int nTag, const std::string& strHost, int nPort) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deqRequests.push_back(Request{nTag, strHost, nPort});
    }
    m_wake.notify_one();
}

void HostResolver::Run() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStop || !m_deqRequests.empty(); });
            if (m_bStop) {
                return;
            }
            request = std::move(m_deqRequests.front());
            m_deqRequests.pop_front();
        }
        sockaddr_in address{};
        const bool bOk = ResolveHost(request.strHost, request.nPort, address);
        m_callback(request.nTag, bOk, address);
    }
}

}  // namespace client
}  // namespace halvoxen
