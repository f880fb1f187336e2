// One server-wide ban, kept by the server node under its IP address. A later
// ban of the same address replaces the record. A plain value.
#pragma once

#include <ace/Time_Value.h>

#include <cstdint>
#include <string>

namespace halvoxen {
namespace server {

struct BannedUser {
    int32_t userID = 0;       // the ID when banned; 0 for bans read from the ban list
    std::string nickname;     // the nickname when banned
    std::string ipAddress;    // dotted form; also the key
    std::string channelPath;  // the user's channel when banned; empty when none
    ACE_Time_Value banTime;   // when the ban was made
};

}  // namespace server
}  // namespace halvoxen
