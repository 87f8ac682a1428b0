#pragma once

// What the frame probe exports: a shared library built for the module frame test that links
// the library's shared build, so that loading the probe loads the library and its last dlclose
// unloads both. The test does not link the library; it reaches these through dlsym on the probe,
// and takes each pointer's type from these declarations.

#define ORLIX_PROBE_API __attribute__((visibility("default")))

extern "C"
{
    // Calls GetLogFile, which builds the log object at its first call.
    ORLIX_PROBE_API void probe_get_log_file();
    // 1 when GetLogFile().Record(szText) succeeds, 0 otherwise.
    ORLIX_PROBE_API int probe_record_log_line(const unsigned short* szText);
    ORLIX_PROBE_API void probe_set_ini_file_name(const unsigned short* szFileName);
    // Reads through a CIniFile2 made for the call: as its GetString, szBuffer with room for
    // nSize + 1 units.
    ORLIX_PROBE_API void probe_ini2_get_string(const unsigned short* szSection,
                                               const unsigned short* szKey,
                                               const unsigned short* szDefault,
                                               unsigned short* szBuffer, unsigned int nSize);
}
