// A static channel as it travels between the settings file and the server,
// and the map of such records for one exchange. Channel numbers exist only
// inside one map: the root is the first record whose parent number is 0, and
// every other record names its parent by number. Plain values, no ownership.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace halvoxen {

// Texts hold at most kMaxStoredText bytes (settings/StoredText.h); whoever
// fills a record cuts them with CutStoredText.
struct ChannelProp {
    int32_t nChannelID = 0;
    std::string strName;  // empty for the root
    std::string strPassword;
    std::string strTopic;
    int32_t nParentID = 0;  // 0 for the root
    int64_t nDiskQuota = 0;
    std::string strOpPassword;
};

using ChannelPropMap = std::map<int32_t, ChannelProp>;

// Number of the first record, in number order, whose parent number is 0; 0
// when there is none.
int32_t GetRootChannelId(const ChannelPropMap& mChannels);

// The records whose parent number is nParentID, in number order.
ChannelPropMap GetSubChannelProps(int32_t nParentID, const ChannelPropMap& mChannels);

// The channel path of a record: the names from the top of its chain of
// parents down to the record, each followed by "/". The root gives "/", a
// channel Lobby under it "/Lobby/". The walk up stops at a parent number of
// 0, at a number missing from the map, or when the chain loops.
std::string GetChannelPropPath(int32_t nChannelID, const ChannelPropMap& mChannels);

}  // namespace halvoxen
