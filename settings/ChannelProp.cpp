/*
 * Queries over one channel record map: the root is the first record in number order with parent 0,
 * children are found by scanning for a parent number, and a path is built by walking parent
 * numbers upward.
 */
#include "settings/ChannelProp.h"

#include <vector>

namespace halvoxen {

int32_t GetRootChannelId(const ChannelPropMap& mChannels) {
    for (const auto& entry : mChannels) {
        if (entry.second.nParentID == 0) {
            return entry.first;
        }
    }
    return 0;
}

ChannelPropMap GetSubChannelProps(int32_t nParentID, const ChannelPropMap& mChannels) {
    ChannelPropMap mSubs;
    for (const auto& entry : mChannels) {
        if (entry.second.nParentID == nParentID) {
            mSubs.insert(entry);
        }
    }
    return mSubs;
}

std::string GetChannelPropPath(int32_t nChannelID, const ChannelPropMap& mChannels) {
    std::vector<const std::string*> vNames;  // record first, top last
    // A chain longer than the map must loop back on itself.
    while (vNames.size() < mChannels.size()) {
        auto it = mChannels.find(nChannelID);
        // A starting number missing from the map gives an empty path, not "/".
        if (it == mChannels.end()) {
            break;
        }
        // The pointers stay valid because the map is const and is not changed here.
        vNames.push_back(&it->second.strName);
        if (it->second.nParentID == 0) {
            break;
        }
        nChannelID = it->second.nParentID;
    }
    std::string strPath;
    for (auto it = vNames.rbegin(); it != vNames.rend(); ++it) {
        strPath += **it;
        strPath += '/';
    }
    return strPath;
}

}  // namespace halvoxen
