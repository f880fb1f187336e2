#include "settings/XMLDocument.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/HvAssert.h"
#include "settings/StoredText.h"

namespace halvoxen {

namespace {

bool IsZeroByteFile(const std::string& strFileName) {
    struct stat st {};
    return stat(strFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// A symbolic link is followed, so that replacing the file keeps the link.
std::string ResolveTarget(const std::string& strFileName) {
    struct stat st {};
    if (lstat(strFileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return strFileName;
    }
    char* szReal = realpath(strFileName.c_str(), nullptr);
    if (!szReal) {
        return strFileName;
    }
    std::string strReal = szReal;
    free(szReal);
    return strReal;
}

std::string DirectoryOf(const std::string& strPath) {
    std::string::size_type nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos) {
        return ".";
    }
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
void SyncDirectory(const std::string& strDir) {
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// True when every attribute of the wanted element exists on the candidate
// with an equal value; attributes only the candidate has do not matter.
bool HasAttributesOf(const TiXmlElement& candidate, const TiXmlElement& wanted) {
    for (const TiXmlAttribute* pAttr = wanted.FirstAttribute(); pAttr; pAttr = pAttr->Next()) {
        const char* szValue = candidate.Attribute(pAttr->Name());
        if (!szValue || std::strcmp(szValue, pAttr->Value()) != 0) {
            return false;
        }
    }
    return true;
}

bool IsPlainDeclarationValue(const std::string& strValue) {
    for (char c : strValue) {
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':';
        if (!bPlain) {
            return false;
        }
    }
    return true;
}

// Each Repair function reports whether its part of the document needs a
// repair to be printed and read back as it is; with bApply it also makes it.
// A text that is not well-formed UTF-8 goes to setText repaired.
template <typename SetText>
bool RepairText(const std::string& strText, bool bApply, SetText setText) {
    if (IsValidUtf8(strText)) {
        return false;
    }
    if (bApply) {
        std::string strValid = strText;
        MakeValidUtf8(strValid);
        setText(strValid);
    }
    return true;
}

// TinyXML writes a declaration's values without escaping them, so a loaded
// declaration like encoding="&quot;..." would be saved as a broken document
// that no longer loads. Such a declaration is written as the standard one.
bool RepairDeclaration(TiXmlDeclaration& declaration, bool bApply) {
    if (IsPlainDeclarationValue(declaration.Version()) &&
        IsPlainDeclarationValue(declaration.Encoding()) &&
        IsPlainDeclarationValue(declaration.Standalone())) {
        return false;
    }
    if (bApply) {
        declaration = TiXmlDeclaration("1.0", "UTF-8", "");
    }
    return true;
}

// Everything below pNode: declarations (which may stand anywhere), and every
// name and text, attributes included.
bool RepairTexts(TiXmlNode* pNode, bool bApply) {
    bool bNeeded = false;
    for (TiXmlNode* pChild = pNode->FirstChild(); pChild && (bApply || !bNeeded);
         pChild = pChild->NextSibling()) {
        if (TiXmlDeclaration* pDeclaration = pChild->ToDeclaration()) {
            bNeeded = RepairDeclaration(*pDeclaration, bApply) || bNeeded;
            continue;
        }
        bNeeded =
            RepairText(pChild->ValueStr(), bApply,
                       [pChild](const std::string& strValid) { pChild->SetValue(strValid); }) ||
            bNeeded;
        if (TiXmlElement* pElement = pChild->ToElement()) {
            for (TiXmlAttribute* pAttr = pElement->FirstAttribute(); pAttr; pAttr = pAttr->Next()) {
                bNeeded = RepairText(
                              pAttr->NameTStr(), bApply,
                              [pAttr](const std::string& strValid) { pAttr->SetName(strValid); }) ||
                          bNeeded;
                bNeeded = RepairText(pAttr->ValueStr(), bApply,
                                     [pAttr](const std::string& strValid) {
                                         pAttr->SetValue(strValid);
                                     }) ||
                          bNeeded;
            }
            bNeeded = RepairTexts(pElement, bApply) || bNeeded;
        }
    }
    return bNeeded;
}

TiXmlElement* AsElement(TiXmlNode* pNode) {
    return pNode ? pNode->ToElement() : nullptr;
}

}  // namespace

bool XMLDocument::LoadFile(const std::string& strFileName) {
    m_xmlDoc.Clear();
    m_xmlDoc.ClearError();
    if (m_xmlDoc.LoadFile(strFileName)) {
        return true;
    }
    // An empty file is no parse error: the caller goes on with an empty tree.
    if (m_xmlDoc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY &&
        IsZeroByteFile(strFileName)) {
        m_xmlDoc.ClearError();
    }
    return false;
}

bool XMLDocument::SaveFile() {
    const std::string& strFileName = GetFileName();
    if (strFileName.empty()) {
        return false;
    }
    return SaveTo(strFileName);
}

bool XMLDocument::SaveTo(const std::string& strFileName) {
    std::string strTarget = ResolveTarget(strFileName);
    std::string strTemp = strTarget + ".XXXXXX";
    int fd = mkstemp(&strTemp[0]);  // mode 0600
    if (fd < 0) {
        return false;
    }
    // Keep the owner of the file being replaced where that is allowed, so a
    // file edited by root stays readable by the account the server runs as.
    struct stat st {};
    if (stat(strTarget.c_str(), &st) == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not permitted for an ordinary user: the file becomes the caller's.
    }
    FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        unlink(strTemp.c_str());
        return false;
    }
    // The repair goes to a copy: the names in the tree stay those the
    // callers look for.
    bool bOk;
    if (RepairTexts(&m_xmlDoc, false)) {
        TiXmlDocument repaired(m_xmlDoc);
        RepairTexts(&repaired, true);
        bOk = repaired.SaveFile(fp);
    } else {
        bOk = m_xmlDoc.SaveFile(fp);
    }
    bOk = std::fflush(fp) == 0 && bOk;
    bOk = bOk && fsync(fileno(fp)) == 0;
    bOk = std::fclose(fp) == 0 && bOk;
    bOk = bOk && std::rename(strTemp.c_str(), strTarget.c_str()) == 0;
    if (!bOk) {
        unlink(strTemp.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(strTarget));
    return true;
}

bool XMLDocument::HasErrors() const {
    return m_xmlDoc.Error();
}

std::string XMLDocument::GetError() const {
    // Most of TinyXML's texts end in a full stop of their own.
    std::string strDesc = m_xmlDoc.ErrorDesc();
    if (!strDesc.empty() && strDesc.back() == '.') {
        strDesc.pop_back();
    }
    char szPos[64];
    std::snprintf(szPos, sizeof(szPos), ". Line %d column %d.", m_xmlDoc.ErrorRow(),
                  m_xmlDoc.ErrorCol());
    return strDesc + szPos;
}

const std::string& XMLDocument::GetFileName() const {
    return m_xmlDoc.ValueStr();
}

void XMLDocument::ParseTemplate(const char* szTemplate) {
    m_xmlDoc.Clear();
    m_xmlDoc.Parse(szTemplate);
    HV_VERIFY(!m_xmlDoc.Error(), "built-in XML template parses");
}

bool XMLDocument::CreateFromTemplate(const std::string& strFileName, const char* szTemplate) {
    ParseTemplate(szTemplate);
    if (!SaveTo(strFileName)) {
        return false;
    }
    return LoadFile(strFileName);
}

TiXmlElement* XMLDocument::GetOrAddRoot(const char* szName, const char* szVersion) {
    if (TiXmlElement* pRoot = m_xmlDoc.RootElement()) {
        return pRoot;
    }
    TiXmlElement root(szName);
    root.SetAttribute("version", szVersion);
    return AsElement(m_xmlDoc.InsertEndChild(root));
}

TiXmlElement* XMLDocument::AppendElement(TiXmlElement* pParent, const TiXmlElement& element) {
    if (!HV_ASSERT(pParent)) {
        return nullptr;
    }
    TiXmlElement* pCopy = AsElement(pParent->InsertEndChild(element));
    SaveFile();
    return pCopy;
}

TiXmlElement* XMLDocument::ReplaceElementInTree(TiXmlElement* pParent,
                                                const TiXmlElement& element) {
    if (!HV_ASSERT(pParent)) {
        return nullptr;
    }
    const char* szName = element.Value();
    TiXmlElement* pTarget = pParent->FirstChildElement(szName);
    if (pTarget && pTarget->FirstAttribute() && element.FirstAttribute()) {
        while (pTarget && !HasAttributesOf(*pTarget, element)) {
            pTarget = pTarget->NextSiblingElement(szName);
        }
    }
    if (pTarget) {
        return AsElement(pParent->ReplaceChild(pTarget, element));
    }
    return AsElement(pParent->InsertEndChild(element));
}

TiXmlElement* XMLDocument::ReplaceElement(TiXmlElement* pParent, const TiXmlElement& element) {
    TiXmlElement* pCopy = ReplaceElementInTree(pParent, element);
    SaveFile();
    return pCopy;
}

TiXmlElement XMLDocument::MakeValueElement(const char* szName, const std::string& strText) {
    TiXmlElement value(szName);
    value.LinkEndChild(new TiXmlText(strText));
    return value;
}

bool XMLDocument::PutString(TiXmlElement* pParent, const char* szName,
                            const std::string& strValue) {
    if (!HV_ASSERT(pParent)) {
        return false;
    }
    TiXmlElement value = MakeValueElement(szName, strValue);
    if (TiXmlElement* pOld = pParent->FirstChildElement(szName)) {
        pParent->ReplaceChild(pOld, value);
    } else {
        pParent->InsertEndChild(value);
    }
    return SaveFile();
}

bool XMLDocument::PutBoolean(TiXmlElement* pParent, const char* szName, bool bValue) {
    return PutString(pParent, szName, bValue ? "true" : "false");
}

bool XMLDocument::PutInteger(TiXmlElement* pParent, const char* szName, int32_t nValue) {
    return PutString(pParent, szName, std::to_string(nValue));
}

bool XMLDocument::PutInteger64(TiXmlElement* pParent, const char* szName, int64_t nValue) {
    return PutString(pParent, szName, std::to_string(nValue));
}

std::string XMLDocument::GetElementText(const TiXmlElement* pElement) {
    const TiXmlNode* pChild = pElement ? pElement->FirstChild() : nullptr;
    if (pChild && pChild->ToText()) {
        return pChild->ValueStr();
    }
    return std::string();
}

bool XMLDocument::GetString(const TiXmlElement* pParent, const char* szName,
                            std::string& strValue) const {
    const TiXmlElement* pValue = pParent ? pParent->FirstChildElement(szName) : nullptr;
    if (!pValue) {
        return false;
    }
    strValue = GetElementText(pValue);
    return true;
}

bool XMLDocument::GetBoolean(const TiXmlElement* pParent, const char* szName, bool& bValue) const {
    std::string strText;
    if (!GetString(pParent, szName, strText)) {
        return false;
    }
    if (strcasecmp(strText.c_str(), "true") == 0) {
        bValue = true;
        return true;
    }
    if (strcasecmp(strText.c_str(), "false") == 0) {
        bValue = false;
        return true;
    }
    return false;
}

bool XMLDocument::GetInteger(const TiXmlElement* pParent, const char* szName,
                             int32_t& nValue) const {
    std::string strText;
    if (!GetString(pParent, szName, strText)) {
        return false;
    }
    long long nRead = std::strtoll(strText.c_str(), nullptr, 10);
    if (nRead > INT32_MAX) {
        nRead = INT32_MAX;
    } else if (nRead < INT32_MIN) {
        nRead = INT32_MIN;
    }
    nValue = static_cast<int32_t>(nRead);
    return true;
}

bool XMLDocument::GetInteger64(const TiXmlElement* pParent, const char* szName,
                               int64_t& nValue) const {
    std::string strText;
    if (!GetString(pParent, szName, strText)) {
        return false;
    }
    // A failed extraction leaves 0, or the nearest limit on overflow.
    int64_t nRead = 0;
    std::istringstream(strText) >> nRead;
    nValue = nRead;
    return true;
}

}  // namespace halvoxen
