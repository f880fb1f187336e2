// One text message as the server routes it and delivers it in a
// "messagedeliver" event. A plain value; copied freely between threads.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {

// The kinds of msgType. Other values may arrive from a peer; the server
// routes them nowhere.
enum TextMsgType : int32_t {
    HVUserMsg = 1,       // to one user ("to")
    HVChannelMsg = 2,    // to the members of the channel at "channel"
    HVBroadcastMsg = 3,  // to every logged-in user; carries no channel path
    HVAdminMsg = 4,      // from the administrator to one user ("to")
};

struct TextMessage {
    int32_t msgType = 0;
    int32_t from = 0;  // user ID of the sender
    int32_t to = 0;    // user ID of the receiver (user and administrator messages)
    std::string content;
    std::string channel;  // path of the target channel (channel messages)
};

}  // namespace halvoxen
