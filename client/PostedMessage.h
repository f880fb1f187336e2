// One message the library posts to the program's sink: its number and its
// two parameters, as the model hands them to the network thread.
#pragma once

#include <cstdint>

namespace halvoxen {
namespace client {

struct PostedMessage {
    unsigned int nMessage = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;

    bool operator==(const PostedMessage& other) const {
        return nMessage == other.nMessage && wParam == other.wParam && lParam == other.lParam;
    }
};

}  // namespace client
}  // namespace halvoxen
