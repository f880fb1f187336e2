// The ban list file: <banlist version="1.0"><serverbans> with one serverban
// element per ban (attribute address; bantime, nickname and channel-path
// value elements). Bans are appended, never merged; the server rewrites the
// whole list from its own bans with ClearBans, AddBan for each and SaveFile.
// Same ownership and thread rules as XMLDocument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/BanInfo.h"
#include "settings/XMLDocument.h"

namespace halvoxen {

class BanList : public XMLDocument {
public:
    // Creates the file with the default document: an empty serverbans
    // holding only a commented-out example ban.
    bool CreateXMLFile(const std::string& strFileName) override;
    TiXmlElement* GetRootElement() override;

    // The root's first serverbans element; when missing, an empty one is put
    // under the root and the file is saved.
    TiXmlElement* GetServerBansElement();

    // Number of serverban elements; other elements in serverbans are ignored.
    int32_t GetBanCount();
    // The nIndex-th ban (from 0); false when there are fewer. A missing part
    // reads as an empty text, a missing or malformed time as 0.
    bool GetBan(int32_t nIndex, BanInfo& ban);
    std::vector<BanInfo> GetBans();

    // Removes everything inside serverbans; does not save.
    void ClearBans();
    // Appends one serverban element and saves.
    void AddBan(const BanInfo& ban);
};

}  // namespace halvoxen
