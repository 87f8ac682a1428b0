// The frame probe: plain C entry points onto the library's C++ interface for a test that loads and
// unloads the library. It holds no state of its own, so loading it builds nothing but the library's
// objects.

#include "frameprobe.h"

#include "kyinifile.h"
#include "logfile.h"

void probe_get_log_file()
{
    (void)GetLogFile(); // only its first call matters here
}

int probe_record_log_line(const unsigned short* szText)
{
    return GetLogFile().Record(CString(szText)) ? 1 : 0;
}

void probe_set_ini_file_name(const unsigned short* szFileName)
{
    CKYIniFile::SetIniFileName(CString(szFileName));
}

void probe_ini2_get_string(const unsigned short* szSection, const unsigned short* szKey,
                           const unsigned short* szDefault, unsigned short* szBuffer,
                           unsigned int nSize)
{
    CIniFile2 ini;
    ini.GetString(szBuffer, nSize, szSection, szKey, szDefault);
}
