#pragma once

// Reading settings from any INI file; never writes one. The file is 8-bit text (Windows-1252),
// read up to its first zero byte. Its lines:
// - A line ends at a carriage return, and the byte after the carriage return is skipped, whatever
//   it is; a line feed alone ends no line.
// - Blanks (spaces, tabs) at both ends of a line are dropped; a line left empty is ignored.
// - "[name]" is a section header, recognised before any "=" is looked for; the name is taken as
//   written between the brackets, blanks inside them included.
// - Any other line is "key = value", split at its first "=", blanks around key and value dropped;
//   it belongs to the last header before it (also one of a file loaded earlier into this reader).
// - There is no comment syntax, no quoting and no escape: a line with no "=" (";comment" too), or
//   an entry before any header, fails the load, and the other lines are still read.
// Section and key names match without regard to letter case; sections of one name act as one, and
// the first match in file order wins.

#include "orlixapi.h"

#include "fwstring.h"

class CIniDocument;

// Owns its document alone; not copied. Init, the constructors and the destructor change it and
// must not overlap any other call on the object; the getters only read and may run on several
// threads at once. A reader whose file was missing or never loaded answers with the defaults.
class ORLIX_API CIniFile
{
  public:
    // Loads sFileName unless it is empty; whether that worked is not told (use Init for that).
    // A load that runs out of memory keeps nothing of the file: the reader answers the defaults.
    // Not explicit: CIniFile ini = sFileName; reads the file too.
    CIniFile(const CString& sFileName);
    // Nothing loaded.
    CIniFile();
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Adds the file's sections after those already held, so earlier loads win lookups. True also
    // for a file that cannot be opened (it adds nothing); false when it could not be read, or when
    // one of its lines is neither empty, nor a header, nor holds "=" (the other lines are loaded
    // all the same). False, with nothing of the file kept, when the load ran out of memory
    // anywhere, and when the reader had no memory for its document.
    bool Init(const CString& sFileName);

    // Appends the value to sValue (not emptied first) and returns true; false, sValue untouched,
    // when the key is missing.
    bool get(const CString& sSection, const CString& sKey, CString& sValue);
    // The value, or sDefault when the key is missing; a key with an empty value gives "".
    CString GetString(const CString& sSection, const CString& sKey, const CString& sDefault);
    // The value's leading decimal number ("12abc" 12, "0x10" 0, "010" 10, no number 0, saturated
    // at the 32-bit limits), or nDefault when the key is missing.
    int GetInt(const CString& sSection, const CString& sKey, int nDefault);
    // Whether the value's leading decimal number is not 0 (no words: "true" gives false), or
    // bDefault when the key is missing.
    bool GetBool(const CString& sSection, const CString& sKey, bool bDefault);

  private:
    CIniDocument* m_pDocument; // owning; null only when it could not be allocated
};
