// Resolves host names to IPv4 addresses on a worker thread of its own, so a
// slow name lookup never holds up the network thread or the program.
// Owned by the AdminClient. Resolve may be called from any thread; each
// answer is handed to the callback on the worker thread, in request order.
// The destructor waits for a lookup in progress (the resolver's own time-out
// bounds it) and drops the requests not yet started.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halvoxen {
namespace client {

class HostResolver {
public:
    // bOk false when the name could not be resolved.
    using Callback = std::function<void(unsigned int nTag, bool bOk, const sockaddr_in& address)>;

    explicit HostResolver(Callback callback);
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    void Resolve(unsigned int nTag, const std::string& strHost, int nPort);

private:
    struct Request {
        unsigned int nTag;
        std::string strHost;
        int nPort;
    };
    void Run();

    Callback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_deqRequests;
    bool m_bStop = false;
    std::thread m_thread;
};

}  // namespace client
}  // namespace halvoxen
