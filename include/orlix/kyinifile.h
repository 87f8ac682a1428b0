#pragma once

// The product's own settings: CKYIniFile reads the file named with SetIniFileName, or else the
// product INI file beside the executable ("Orlix.ini" in the product directory), and falls back to
// the latter when the chosen file does not load. CIniFile2 offers the same through wide text
// pointers and caller-supplied buffers.

#include "inifile.h"
#include "orlixapi.h"
#include "staticobject.h"

#include "fwstring.h"

namespace nmsModule
{
// The module frame builds the product INI file name (empty) at load and destroys it at unload.
void BuildIniFileName();
void DestroyIniFileName();
} // namespace nmsModule

// The file name in use is shared by the whole process without a lock: SetIniFileName and the
// construction of CKYIniFile and CIniFile2 objects must not run at the same time. An object loads
// once, when it is made; the getters of a made object may run on several threads at once.
class ORLIX_API CKYIniFile : public CIniFile
{
  public:
    // Takes effect at the next construction; objects made before keep what they loaded. The name
    // is not looked at now.
    static void SetIniFileName(const CString& sFileName);

    // Loads the name set, unless it is empty, missing or a plain directory; then, and when that
    // file does not load (a line without "=", a failed read), the product INI file, which then
    // becomes the name in use. After such a fall-back the first file's values are found first.
    // A file that cannot be opened (held open elsewhere, say) loads as an empty one, with no
    // fall-back. Out of memory counts as a failure of the step it hits: a name whose attributes
    // cannot be looked at is not usable, and a file that cannot be buffered (too large, say) or
    // parsed does not load, so both give way to the product INI file. Nothing is reported:
    // missing keys give the defaults.
    CKYIniFile();
    ~CKYIniFile();

  private:
    friend void nmsModule::BuildIniFileName();
    friend void nmsModule::DestroyIniFileName();

    static nmsModule::CStaticObject<CString> m_sIniFileName;
};

// Owns its CKYIniFile alone; not copied. The caller's texts are only read during a call; null
// texts count as empty. Without memory for its CKYIniFile every call answers with the default.
class ORLIX_API CIniFile2
{
  public:
    CIniFile2();
    ~CIniFile2();
    CIniFile2(const CIniFile2&) = delete;
    CIniFile2& operator=(const CIniFile2&) = delete;

    // True when the key is there, also with an empty value.
    bool IsPresent(const unsigned short* szSection, const unsigned short* szKey);
    // Copies the value, or szDefault when the key is missing, cut to its first nSize units, and a
    // zero after it: szBuffer needs room for nSize + 1 units. Nothing tells a cut value.
    void GetString(unsigned short* szBuffer, unsigned int nSize, const unsigned short* szSection,
                   const unsigned short* szKey, const unsigned short* szDefault);
    // As CIniFile::GetBool.
    bool GetBool(const unsigned short* szSection, const unsigned short* szKey, bool bDefault);
#if ORLIX_SHORT_WCHAR
    template <nmsWide::CDeviceChar T> bool IsPresent(const T* szSection, const T* szKey)
    {
        return IsPresent(nmsWide::Units(szSection), nmsWide::Units(szKey));
    }
    template <nmsWide::CDeviceChar T>
    void GetString(T* szBuffer, unsigned int nSize, const T* szSection, const T* szKey,
                   const T* szDefault)
    {
        GetString(nmsWide::Units(szBuffer), nSize, nmsWide::Units(szSection), nmsWide::Units(szKey),
                  nmsWide::Units(szDefault));
    }
    template <nmsWide::CDeviceChar T>
    bool GetBool(const T* szSection, const T* szKey, bool bDefault)
    {
        return GetBool(nmsWide::Units(szSection), nmsWide::Units(szKey), bDefault);
    }
#endif

  private:
    CKYIniFile& getImpl();

    CKYIniFile* m_pImpl; // owning; null only when it could not be allocated
};
