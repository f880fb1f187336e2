// Base of the server's persistent XML files (settings, ban list, files list):
// one TinyXML document with loading, atomic saving, creation from a built-in
// template, a readable error text and typed access to value elements (an
// element whose only content is a text, such as <motd>Hello</motd>).
//
// The class keeps no cache: every getter walks the tree, and every Put,
// AppendElement and ReplaceElement changes the tree and writes the whole file
// back at once. A save never leaves a half-written file: the tree goes to a
// temporary file in the same directory, which is flushed, synced and renamed
// over the old one; files are created readable and writable by their owner
// only, since they hold passwords.
//
// Ownership and threads: the document owns its tree; the elements it hands
// out are borrowed and live until the node is removed or the tree is
// reloaded. A document has no lock and is used by one thread at a time (the
// server's start-up code, then only the thread running its event loop).
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>

namespace halvoxen {

class XMLDocument {
public:
    XMLDocument() = default;
    virtual ~XMLDocument() = default;

    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    // Clears the tree and parses the file. The file name becomes the target of
    // later saves even when the load fails. A file of zero bytes gives false
    // without the error flag, leaving an empty tree.
    bool LoadFile(const std::string& strFileName);

    // Writes the whole tree to the file name of the last load; false when
    // there is none or the file could not be replaced.
    bool SaveFile();

    // True when the last load or parse set TinyXML's error flag.
    bool HasErrors() const;

    // "<description>. Line <row> column <column>." with 1-based positions;
    // TinyXML reports no position for a file it could not open (0 and 0).
    std::string GetError() const;

    // The file name of the last load: where a plain save writes.
    const std::string& GetFileName() const;

    // Replaces the tree with the subclass's template, writes it to the file
    // and loads it back, which makes that file the save target.
    virtual bool CreateXMLFile(const std::string& strFileName) = 0;

    // The document's first element, whatever its name; when the document has
    // none, a new root with the subclass's name and version is appended (in
    // memory only; it reaches the disk with the next save).
    virtual TiXmlElement* GetRootElement() = 0;

protected:
    // Steps shared by the subclasses' CreateXMLFile.
    bool CreateFromTemplate(const std::string& strFileName, const char* szTemplate);
    // Steps shared by the subclasses' GetRootElement.
    TiXmlElement* GetOrAddRoot(const char* szName, const char* szVersion);
    // Removes every node and parses a built-in text; does not save.
    void ParseTemplate(const char* szTemplate);

    // Appends a copy of the element as the parent's last child, saves, and
    // returns the copy (none when the parent refused it).
    TiXmlElement* AppendElement(TiXmlElement* pParent, const TiXmlElement& element);

    // Replaces the matching child of the parent with a copy of the element, or
    // appends the copy when none matches, saves, and returns the copy.
    // The candidates are the children with the element's name; the first one
    // is taken when it or the new element has no attributes, otherwise the
    // first whose attributes include every attribute of the new element with
    // an equal value.
    TiXmlElement* ReplaceElement(TiXmlElement* pParent, const TiXmlElement& element);
    // ReplaceElement without the save, for callers that save once at the end.
    TiXmlElement* ReplaceElementInTree(TiXmlElement* pParent, const TiXmlElement& element);

    // Value elements. A Put replaces the parent's first child element called
    // szName (or appends one) and returns the result of the save.
    bool PutString(TiXmlElement* pParent, const char* szName, const std::string& strValue);
    bool PutBoolean(TiXmlElement* pParent, const char* szName, bool bValue);
    bool PutInteger(TiXmlElement* pParent, const char* szName, int32_t nValue);
    bool PutInteger64(TiXmlElement* pParent, const char* szName, int64_t nValue);

    // <szName>text</szName>, detached.
    static TiXmlElement MakeValueElement(const char* szName, const std::string& strText);

    // The text of the element's first child when that is a text node, else "".
    static std::string GetElementText(const TiXmlElement* pElement);

    // Each Get returns false when the parent has no child element called
    // szName, leaving the output untouched.
    bool GetString(const TiXmlElement* pParent, const char* szName, std::string& strValue) const;
    // Also false for a text other than "true" or "false" in any letter case.
    bool GetBoolean(const TiXmlElement* pParent, const char* szName, bool& bValue) const;
    // The decimal number at the start of the text (leading blanks and a sign
    // allowed); a text without digits gives 0. Values beyond the type's range
    // are held at its nearest limit.
    bool GetInteger(const TiXmlElement* pParent, const char* szName, int32_t& nValue) const;
    bool GetInteger64(const TiXmlElement* pParent, const char* szName, int64_t& nValue) const;

    TiXmlDocument m_xmlDoc;

private:
    bool SaveTo(const std::string& strFileName);
};

}  // namespace halvoxen
