// orlix-ini: shows an INI file as the library reads it, answers one lookup as CIniFile does, or
// tells which files CKYIniFile loads. The parse is the library's own, watched line by line; this
// program only describes what it saw.

#include "inireport.h"
#include "kaluproduct.h"
#include "kyinifile.h"
#include "toolsupport.h"

#include "coresys.h"
#include "fwstring.h"
#include "nmshost.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace
{
using nmsIniReport::CLine;
using nmsIniReport::CLoad;
using nmsIniReport::CRecorder;
using nmsIniReport::ELine;
using nmsIniReport::PrintReport;
using nmsIniReport::Quoted;
using nmsTools::CUsageError;
using nmsTools::Shown;
using nmsTools::ShownAnsi;
using nmsTools::ShownName;

// Runs one of three jobs on the command line's behalf: list a file, answer one lookup, or resolve
// the product INI file. main has ParseOptions settle the options, SetRoot fix how device paths map
// to the host, and then one job do the work; every name check and load depends on that root, so
// the order matters. Each job puts a CRecorder under a CWatch whose scope holds just the load,
// then takes its messages and exit status from the recorded CLoad. The reader object outlives the
// watch, because recorded lines point into it. Refusals leave as CUsageError.
constexpr int kExitLoads = 0;
constexpr int kExitFails = 1; // the load fails, or the key is missing

// Goes to nmsTools::Main; the options and combinations told here must agree with what ParseOptions
// accepts.
const char USAGE[] = R"(Usage:
  orlix-ini [--device [--root DIR]] FILE
  orlix-ini [--device [--root DIR]] FILE SECTION KEY [--int | --bool] [--default VALUE]
  orlix-ini --product [--root DIR] [--exe DEVICEPATH] [--name DEVICEPATH]
  orlix-ini --help | --version

Shows FILE exactly as the library reads it: each section in file order with its entries (key,
value and the line each came from), then what a writer of INI files would not expect: lines that
fail (no "=", an entry before any header), line feeds without carriage returns (they end no line),
a carriage return that swallows the byte after it, byte-order marks and 16-bit text, a zero byte
that ends the text, repeated sections and keys (the first in file order wins), names that differ
only in letter case, blanks inside brackets, a file of 4 GiB or more (of which the library reads
only as many bytes as the low 32 bits of the size say). These INI files have no comments.

With SECTION and KEY, prints what CIniFile::GetString (--int: GetInt, --bool: GetBool) returns
for them, with the default VALUE ("" or 0 or false when not given).

--product resolves the product INI file as CKYIniFile does: the name set (--name, as
SetIniFileName would set it), else Orlix.ini beside the executable (--exe, else this program),
with its fall-back; it says which files were loaded and why, then shows them.

FILE is a host path; with --device it is a device path below the device root (--root, else
ORLIX_DEVICE_ROOT, else /). --product always takes device paths. Characters that could steer a
terminal are shown as \xNN.

Exit status: 0 the load succeeds (or the key is found), 1 the load fails (or the key is missing),
2 a wrong command line or a file that cannot be read.
)";

// Words for the error code the recorder saved when the open failed. A code without a case keeps
// its number, so the message still tells it apart.
std::string OpenFailure(DWORD dwError)
{
    switch (dwError)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return "access is denied (or it is not a regular file)";
    case ERROR_SHARING_VIOLATION:
        return "it is held open elsewhere";
    case ERROR_INVALID_NAME:
        return "the name is not valid";
    default:
        return "error " + std::to_string(dwError);
    }
}

// A count with its noun: exactly 1 takes szOne, any other count, 0 included, takes szMore or else
// szOne with an "s". So 0 and "byte" give "0 bytes", and 3 with "entry" and "entries" gives "3
// entries".
std::string Counted(std::size_t n, const char* szOne, const char* szMore = nullptr)
{
    return std::to_string(n) + " " +
           (n == 1   ? std::string(szOne)
            : szMore ? std::string(szMore)
                     : std::string(szOne) + "s");
}

// One line on how a load went, set by the callers after the file's name. The two early returns
// come first because a file that was not opened or read has no text or lines to count.
std::string Summary(const CLoad& load)
{
    if (!load.bOpened)
        return "cannot be opened (" + OpenFailure(load.dwOpenError) +
               "): it adds nothing, and the load succeeds";
    if (!load.bRead)
        return "could not be read: the load fails";
    std::size_t nSections = 0, nEntries = 0, nFailed = 0;
    for (const CLine& line : load.vLines)
    {
        // Each comparison adds 1 when it holds and 0 when not, so one pass fills all three counts.
        nSections += line.eLine == ELine::Header;
        nEntries += line.eLine == ELine::Entry;
        // These three kinds are the lines that could not be used; LookUp looks for the same three,
        // so a new failing kind belongs in both places.
        nFailed += line.eLine == ELine::NoEquals || line.eLine == ELine::NoSection ||
                   line.eLine == ELine::NoMemory;
    }
    // The size is that of the bytes read, which for a very large file can be less than the file's
    // size on the host.
    std::string str = Counted(load.strText.size(), "byte") + ", " + Counted(nSections, "section") +
                      ", " + Counted(nEntries, "entry", "entries") + ": ";
    // An HRESULT is a failure just when it is negative, so success codes other than S_OK count as
    // success too.
    if (load.hr >= 0)
        return str + "the load succeeds";
    // With two lines lacking "=", this ends in "the load fails (2 lines could not be used)". When
    // no such line was recorded, the plain wording below is used, since the lines give no cause.
    if (nFailed)
        return str + "the load fails (" + Counted(nFailed, "line") + " could not be used)";
    return str + "the load fails";
}

// The command line after parsing. The optional strings keep "not given" apart from "given but
// empty", which matters for --default and --name. vArgs is empty with --product and otherwise
// holds FILE or FILE SECTION KEY.
struct COptions
{
    bool bDevice = false;
    bool bProduct = false;
    bool bInt = false;
    bool bBool = false;
    std::optional<std::string> strRoot, strExe, strName, strDefault;
    std::vector<std::string> vArgs;
};

// Refuses every combination the jobs cannot handle, so that they can index vArgs without checking
// its size again. Whether a value itself is well formed is left to the code that uses it.
COptions ParseOptions(int argc, char** argv)
{
    // The first list holds the options that stand alone, the second those that take a value.
    const nmsTools::CCommandLine line(argc, argv, {"--device", "--product", "--int", "--bool"},
                                      {"--root", "--exe", "--name", "--default"});
    COptions options;
    options.bDevice = line.Has("--device");
    options.bProduct = line.Has("--product");
    options.bInt = line.Has("--int");
    options.bBool = line.Has("--bool");
    options.strRoot = line.Value("--root");
    options.strExe = line.Value("--exe");
    options.strName = line.Value("--name");
    options.strDefault = line.Value("--default");
    options.vArgs = line.m_vOperands;
    if (options.bInt && options.bBool)
        throw CUsageError{"--int and --bool exclude each other"};
    if (options.bProduct)
    {
        // The product file is found from the executable and the name set, so operands and lookup
        // options have no meaning here.
        if (!options.vArgs.empty() || options.bDevice || options.bInt || options.bBool ||
            options.strDefault)
            throw CUsageError{"--product takes only --root, --exe and --name"};
    }
    else
    {
        if (options.vArgs.size() != 1 && options.vArgs.size() != 3)
            throw CUsageError{"give FILE, or FILE SECTION KEY"};
        if (options.strExe || options.strName)
            throw CUsageError{"--exe and --name go with --product"};
        // A host path is resolved against the host's own root, so a device root would have nothing
        // to act on.
        if (options.strRoot && !options.bDevice)
            throw CUsageError{"--root goes with --device or --product"};
        // With one operand the file is listed and no getter is called, so a result type or a
        // default would go unused.
        if (options.vArgs.size() == 1 && (options.bInt || options.bBool || options.strDefault))
            throw CUsageError{"--int, --bool and --default go with SECTION and KEY"};
    }
    return options;
}

// Converts an argument to the library's string type, or refuses it; szWhat names the argument in
// the message. The refused text is shown through ShownAnsi, as it cannot be treated as UTF-8.
CString Wide(const std::string& str, const char* szWhat)
{
    CString s;
    if (!nmsTools::FromUtf8(str, s))
        throw CUsageError{std::string(szWhat) + " " + Quoted(ShownAnsi(str)) + " is not UTF-8"};
    return s;
}

// The device root the options ask for; the host's own file system for host paths.
void SetRoot(const COptions& options)
{
    // With the root at "/", an absolute host path is also a valid device path, so the later code
    // needs just one kind of name. When a device path is asked for without --root, nothing is set
    // here and the root in force stays.
    if (!options.bDevice && !options.bProduct)
        nmsHost::SetDeviceRoot("/");
    else if (options.strRoot)
    {
        // The error code keeps is_directory from throwing; a root that cannot be examined is then
        // refused like one that is not a directory.
        std::error_code ec;
        if (!std::filesystem::is_directory(*options.strRoot, ec))
            throw CUsageError{"the root " + Quoted(ShownName(*options.strRoot)) +
                              " is not a directory"};
        nmsHost::SetDeviceRoot(*options.strRoot);
    }
}

// The file's device name, after the checks that make a file error of what the library would read
// as an empty file.
CString CheckedFile(const COptions& options, const std::string& strFile)
{
    std::string strDevice = strFile;
    if (!options.bDevice)
    {
        std::error_code ec;
        // A relative name is completed from the working directory, since the device root set for
        // host paths is "/" and knows nothing of that directory.
        std::filesystem::path path = std::filesystem::absolute(strFile, ec);
        if (ec)
            throw CUsageError{Quoted(ShownName(strFile)) + ": " + ec.message()};
        strDevice = path.string();
    }
    CString sFile = Wide(strDevice, "the file name");
    if (sFile.GetLength() > static_cast<int>(MAX_PATH))
        throw CUsageError{ShownName(strFile) + ": the name is longer than the device's " +
                          std::to_string(MAX_PATH) + " characters"};
    // Asked before the load, because the library treats a file it cannot open as a load that
    // succeeds and adds nothing; a mistyped name would otherwise look like an empty file.
    const DWORD dwAttributes = GetFileAttributesW(sFile);
    // Has to come before the directory test: the invalid value has all bits set, so a missing file
    // would pass for a directory.
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        throw CUsageError{ShownName(strFile) + ": no such file"};
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw CUsageError{ShownName(strFile) + ": is a directory"};
    return sFile;
}

// A load that could not open or read its file is a file error here.
void CheckRead(const CLoad& load, const std::string& strFile)
{
    if (!load.bOpened)
        throw CUsageError{ShownName(strFile) +
                          ": cannot be opened: " + OpenFailure(load.dwOpenError)};
    if (!load.bRead)
        throw CUsageError{ShownName(strFile) + ": could not be read"};
}

// Takes the whole string as a decimal int. "-5" passes; "" and "+5" are refused because no number
// starts there, "12x" because the parse stops before the end, and 2147483648 because it is out of
// range.
int ParseInt(const std::string& str)
{
    int n = 0;
    const auto [p, ec] = std::from_chars(str.data(), str.data() + str.size(), n);
    if (ec != std::errc() || p != str.data() + str.size())
        throw CUsageError{"--default " + Quoted(ShownAnsi(str)) + " is not a 32-bit number"};
    return n;
}

// Loads the file under watch, then prints the listing and a closing summary line. The exit status
// follows PrintReport's verdict on the load.
int Show(const COptions& options)
{
    const std::string& strFile = options.vArgs[0];
    const CString sFile = CheckedFile(options, strFile);
    CRecorder recorder;
    // Declared outside the watch's block: the recorded lines hold pointers to its sections and
    // entries, which PrintReport still follows.
    CIniFile ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        (void)ini.Init(sFile); // the result is the load's status, which the recorder has
    }
    // at() throws if no load was recorded, which makes the plain index further down valid.
    // Checking first also keeps an unreadable file from being listed.
    CheckRead(recorder.m_vLoads.at(0), strFile);
    const bool bSucceeded = PrintReport(recorder.m_vLoads, {ShownName(strFile)});
    std::cout << "\n" << ShownName(strFile) << ": " << Summary(recorder.m_vLoads[0]) << "\n";
    return bSucceeded ? kExitLoads : kExitFails;
}

// Prints the getter's answer alone on standard output and sends remarks to standard error, so a
// script can capture the value. All names are converted before the load, so a malformed one is
// refused early.
int LookUp(const COptions& options)
{
    const std::string& strFile = options.vArgs[0];
    const CString sFile = CheckedFile(options, strFile);
    const CString sSection = Wide(options.vArgs[1], "the section");
    const CString sKey = Wide(options.vArgs[2], "the key");
    CRecorder recorder;
    CIniFile ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        (void)ini.Init(sFile);
    }
    const CLoad& load = recorder.m_vLoads.at(0);
    CheckRead(load, strFile);
    // A failed load does not end the lookup, since the entries from usable lines are still there;
    // the user gets a warning with the first failing line.
    if (load.hr < 0)
    {
        const auto itFailed =
            std::find_if(load.vLines.begin(), load.vLines.end(), [](const CLine& line) {
                return line.eLine == ELine::NoEquals || line.eLine == ELine::NoSection ||
                       line.eLine == ELine::NoMemory;
            });
        std::cerr << "orlix-ini: " << ShownName(strFile);
        if (itFailed != load.vLines.end())
            std::cerr << ":" << load.Number(itFailed->nStart);
        std::cerr << ": the load fails; what the other lines hold is still read\n";
    }

    CString sFound;
    // The getters return the default without saying so, so this separate lookup is what tells a
    // missing key from one whose value equals the default. It decides the exit status.
    const bool bFound = ini.get(sSection, sKey, sFound);
    if (options.bInt)
    {
        // Parsed before the getter runs, so a malformed default is refused even when the key
        // exists.
        const int nDefault = options.strDefault ? ParseInt(*options.strDefault) : 0;
        std::cout << ini.GetInt(sSection, sKey, nDefault) << "\n";
    }
    else if (options.bBool)
    {
        bool bDefault = false;
        if (options.strDefault)
        {
            // "true" and "false" are taken as words and anything else must be a number: "0" is
            // false, "2" is true, and "yes" is refused by ParseInt.
            if (*options.strDefault == "true")
                bDefault = true;
            else if (*options.strDefault != "false")
                bDefault = ParseInt(*options.strDefault) != 0;
        }
        std::cout << (ini.GetBool(sSection, sKey, bDefault) ? "true" : "false") << "\n";
    }
    else
    {
        const CString sDefault =
            options.strDefault ? Wide(*options.strDefault, "--default") : CString();
        std::cout << Shown(ini.GetString(sSection, sKey, sDefault)) << "\n";
    }
    if (!bFound)
        std::cerr << "orlix-ini: " << ShownName(strFile) << ": no key " << Quoted(Shown(sKey))
                  << " in section [" << Shown(sSection) << "]: the default is returned\n";
    return bFound ? kExitLoads : kExitFails;
}

// Why the first file loaded was the one it was: told from the name set and what was loaded.
std::string Why(const std::optional<CString>& sNameSet, const std::vector<CLoad>& vLoads)
{
    // Without a name there was nothing to reject, so no file needs looking at.
    if (!sNameSet)
        return "no name is set, so the product INI file is read";
    // A first load under the very name set proves that it was used, even if that load then failed.
    // Otherwise the reason is worked out below from the name and the file's attributes.
    if (!vLoads.empty() && vLoads[0].sFileName == *sNameSet && !sNameSet->IsEmpty())
        return "the name set is read";
    std::string strWhy = "the name set is not usable (";
    // An empty name is not looked up; it gets the invalid value and is told apart by the first
    // branch below.
    const DWORD dwAttributes =
        sNameSet->IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(*sNameSet);
    if (sNameSet->IsEmpty())
        strWhy += "it is empty";
    else if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        strWhy += "no such file";
    else
        strWhy += "a plain directory";
    return strWhy + "), so the product INI file is read instead";
}

// Sets up the executable and the name, shows what the library makes of them, then constructs a
// CKYIniFile under watch and explains each load it made.
int Product(const COptions& options)
{
    // Lives until the function ends, so it covers both the name queries and the load below.
    std::optional<nmsHost::CModuleFileName> exe;
    if (options.strExe)
        exe.emplace(Wide(*options.strExe, "--exe"));
    std::optional<CString> sNameSet;
    if (options.strName)
    {
        sNameSet = Wide(*options.strName, "--name");
        // Has to precede the construction of CKYIniFile below, which is what loads the files.
        CKYIniFile::SetIniFileName(*sNameSet);
    }
    const CString sProduct = kaluGetProductIniFileName();
    const CString sExe = kaluGetProductFileName();
    std::cout << "executable:       "
              << (sExe.IsEmpty() ? "(none: it lies outside the device root)" : Shown(sExe)) << "\n"
              << "product INI file: " << Shown(sProduct) << "\n";
    if (sNameSet)
        std::cout << "name set:         " << Shown(*sNameSet) << "\n";

    CRecorder recorder;
    // Optional so that construction can wait for the watch while the object outlives it: the loads
    // happen in the constructor, and the report needs the sections afterwards.
    std::optional<CKYIniFile> ini;
    {
        nmsIniTrace::CWatch watch(recorder);
        ini.emplace();
    }
    const std::vector<CLoad>& vLoads = recorder.m_vLoads;
    std::cout << Why(sNameSet, vLoads) << ".\n";
    std::vector<std::string> vNames;
    bool bFailed = false;
    for (std::size_t n = 0; n < vLoads.size(); ++n)
    {
        const CLoad& load = vLoads[n];
        vNames.push_back(Shown(load.sFileName));
        std::cout << "loaded " << vNames.back() << ": " << Summary(load) << "\n";
        const bool bLoadFailed = load.bLoaded && load.hr < 0;
        // One failed load is enough for exit status 1, even when the fall-back after it succeeds.
        bFailed = bFailed || bLoadFailed;
        // Position tells the two failures apart. With two loads, a failure at n = 0 has a
        // successor and led to the fall-back; at n = 1, or in a lone load, nothing follows.
        if (bLoadFailed && n + 1 < vLoads.size())
            std::cout << "  so the product INI file is read into the same object after it; this "
                         "file's values win where both hold a key\n";
        else if (bLoadFailed)
            std::cout << "  it is the product INI file itself, so there is nothing to fall back "
                         "to; what it did load stays\n";
        else if (!load.bOpened && n == 0 && sNameSet && load.sFileName == *sNameSet)
            std::cout << "  a file that cannot be opened loads as an empty one: no fall-back, "
                         "every getter returns its default\n";
    }
    std::cout << "\n";
    (void)PrintReport(vLoads, vNames);
    // PrintReport's verdict is set aside, as the loop has already gathered the status.
    return bFailed ? kExitFails : kExitLoads;
}
} // namespace

// The job runs inside nmsTools::Main, so a CUsageError thrown anywhere below ends there.
int main(int argc, char** argv)
{
    return nmsTools::Main("orlix-ini", USAGE, [&] {
        const COptions options = ParseOptions(argc, argv);
        SetRoot(options);
        if (options.bProduct)
            return Product(options);
        // ParseOptions lets through just one or three operands here, so any count but one means a
        // lookup.
        return options.vArgs.size() == 1 ? Show(options) : LookUp(options);
    });
}
