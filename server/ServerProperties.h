// The server-wide settings held by the server node, copied as a whole (the
// "updateserver" command merges its keys into a copy and hands it back).
// A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {
namespace server {

struct ServerProperties {
    bool allowChannelCreation = true;  // joining a missing path creates it
    bool allowOperators = true;        // the creator of a channel becomes its operator
    bool autoSave = false;             // save the configuration after changes
    std::string motd;                  // message of the day
    std::string serverName;
    std::string serverPassword;  // every ordinary user must give it at login
    std::string opMePassword;    // password of the "/opme" chat command
    int32_t maxUsers = 1000;     // logged-in ordinary users; the administrator does not count
};

}  // namespace server
}  // namespace halvoxen
