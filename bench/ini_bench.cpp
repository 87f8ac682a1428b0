// Loading and looking up INI files with CIniFile, side by side with SimpleIni, GLib's GKeyFile and
// inih (and, for lookups, inih into a hash map; for loads, the least any load does), on the same
// generated CR LF files of about 4 KB, 1 MB and 32 MB. Every load starts from a file name and ends
// with the reader destroyed, so each side pays for its read, its parse, its storage and its
// release.

#include "inifile.h"

#include "coresys.h"

#include "nmssystest.h"
#include "ratios.h"

// Only the 8-bit CSimpleIniA is used, which is the same whatever converter the wide one has; its
// code is compiled here, with this file's optimisation, as the upstream header-only form is.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <ini.h>

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct CCorpus
{
    const char* szName;       // the benchmark's argument label
    std::string strBytes;     // the file
    std::string strHostPath;  // where it lies on the host
    std::u16string strDevice; // its device path
    // The names looked up: some in the first, middle and last sections, some missing.
    std::vector<std::pair<std::string, std::string>> vLookups;
};

// Deterministic, so every run measures the same files.
struct CRandom
{
    std::uint64_t n = 0x9E3779B97F4A7C15u;
    unsigned int Next(unsigned int nBound)
    {
        n = n * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned int>((n >> 33) % nBound);
    }
};

// Sections of nKeys keys until nTargetBytes or nMaxSections are reached: values of 0 to 48
// characters, one in eight with "=" inside, one blank line in about sixteen, blanks around some
// equals signs.
std::string MakeCorpus(std::size_t nTargetBytes, int nMaxSections, int nKeys,
                       std::vector<std::string>& vSections)
{
    static const char achValue[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ._-/:";
    CRandom random;
    std::string str;
    str.reserve(nTargetBytes + 4096);
    for (int nSection = 0; str.size() < nTargetBytes && nSection < nMaxSections; ++nSection)
    {
        std::string strSection = "Section" + std::to_string(nSection);
        vSections.push_back(strSection);
        str += "[" + strSection + "]\r\n";
        for (int nKey = 0; nKey < nKeys; ++nKey)
        {
            str += "Key" + std::to_string(nKey);
            str += random.Next(2) ? " = " : "=";
            unsigned int nLength = random.Next(49);
            std::string strValue;
            for (unsigned int i = 0; i < nLength; ++i)
                strValue += achValue[random.Next(sizeof(achValue) - 1)];
            // no blanks at the ends, so every reader keeps the value the same
            while (!strValue.empty() && strValue.back() == ' ')
                strValue.back() = 'x';
            if (!strValue.empty() && strValue.front() == ' ')
                strValue.front() = 'y';
            if (nLength > 2 && random.Next(8) == 0)
                strValue[nLength / 2] = '=';
            str += strValue + "\r\n";
            if (random.Next(16) == 0)
                str += "\r\n";
        }
    }
    return str;
}

struct CCorpora
{
    std::filesystem::path root;
    std::vector<std::unique_ptr<CCorpus>> v;

    CCorpora()
    {
        std::string strDir =
            (std::filesystem::temp_directory_path() / "orlix-bench-XXXXXX").string();
        if (!::mkdtemp(strDir.data()))
            std::abort();
        root = strDir;
        nmsSysTest::SetDeviceRoot(strDir);
        Add("4KB", SIZE_MAX, 10, 10);
        Add("1MB", 1 << 20, INT_MAX, 100);
        Add("32MB", 32u << 20, INT_MAX, 100);
    }
    ~CCorpora()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void Add(const char* szName, std::size_t nBytes, int nMaxSections, int nKeys)
    {
        auto pCorpus = std::make_unique<CCorpus>();
        pCorpus->szName = szName;
        std::vector<std::string> vSections;
        pCorpus->strBytes = MakeCorpus(nBytes, nMaxSections, nKeys, vSections);
        std::string strFile = std::string(szName) + ".ini";
        pCorpus->strHostPath = (root / strFile).string();
        pCorpus->strDevice = u"\\" + std::u16string(strFile.begin(), strFile.end());
        std::ofstream(pCorpus->strHostPath, std::ios::binary) << pCorpus->strBytes;
        const std::size_t nLast = vSections.size() - 1;
        for (std::size_t nSection : {std::size_t{0}, nLast / 2, nLast})
            for (int nKey : {0, nKeys / 2, nKeys - 1})
                pCorpus->vLookups.emplace_back(vSections[nSection], "Key" + std::to_string(nKey));
        pCorpus->vLookups.emplace_back(vSections[nLast], "Missing");
        pCorpus->vLookups.emplace_back("NoSuchSection", "Key0");
        v.push_back(std::move(pCorpus));
    }
};

CCorpora& Corpora()
{
    static CCorpora corpora;
    return corpora;
}

const CCorpus& Corpus(const benchmark::State& state)
{
    return *Corpora().v[static_cast<std::size_t>(state.range(0))];
}

CString Wide(const std::string& str)
{
    return CString::FromAnsi(str.data(), static_cast<int>(str.size()));
}

CString Wide(const std::u16string& str)
{
    std::vector<unsigned short> v(str.begin(), str.end());
    return CString(v.data(), static_cast<int>(v.size()));
}

void Label(benchmark::State& state, const CCorpus& corpus)
{
    state.SetLabel(corpus.szName);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.strBytes.size()));
}

// inih hands each entry to a handler; this one keeps them as this library does: sections in file
// order, each with its entries in file order, found by a linear search without regard to case.
struct CInihStore
{
    struct CSection
    {
        std::string strName;
        std::vector<std::pair<std::string, std::string>> vEntries;
    };
    std::vector<CSection> vSections;

    static int Handler(void* pUser, const char* szSection, const char* szName, const char* szValue)
    {
        auto* pStore = static_cast<CInihStore*>(pUser);
        if (pStore->vSections.empty() || pStore->vSections.back().strName != szSection)
            pStore->vSections.push_back({szSection, {}});
        pStore->vSections.back().vEntries.emplace_back(szName, szValue);
        return 1;
    }
    const std::string* Find(const char* szSection, const char* szKey) const
    {
        for (const CSection& section : vSections)
        {
            if (::strcasecmp(section.strName.c_str(), szSection) != 0)
                continue;
            for (const auto& entry : section.vEntries)
                if (::strcasecmp(entry.first.c_str(), szKey) == 0)
                    return &entry.second;
        }
        return nullptr;
    }
};

// inih into a hash map of folded "section/key" names, keeping the first of repeated names as the
// lookups here do: the shape a user would pick for speed.
struct CInihHashMap
{
    std::unordered_map<std::string, std::string> map;

    static void Fold(std::string& str, const char* szSection, const char* szKey)
    {
        str.clear();
        for (const char* p = szSection; *p; ++p)
            str += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        str += '\0';
        for (const char* p = szKey; *p; ++p)
            str += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    static int Handler(void* pUser, const char* szSection, const char* szName, const char* szValue)
    {
        auto* pStore = static_cast<CInihHashMap*>(pUser);
        std::string strKey;
        Fold(strKey, szSection, szName);
        pStore->map.try_emplace(std::move(strKey), szValue);
        return 1;
    }
    const std::string* Find(const char* szSection, const char* szKey) const
    {
        thread_local std::string strKey;
        Fold(strKey, szSection, szKey);
        const auto it = map.find(strKey);
        return it == map.end() ? nullptr : &it->second;
    }
};

// --- loads --------------------------------------------------------------------------------------

void BM_Load_CIniFile(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    const CString sFileName = Wide(corpus.strDevice);
    for (auto _ : state)
    {
        CIniFile ini;
        if (!ini.Init(sFileName))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(&ini);
    }
    Label(state, corpus);
}

void BM_Load_SimpleIni(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    for (auto _ : state)
    {
        CSimpleIniA ini;
        if (ini.LoadFile(corpus.strHostPath.c_str()) < 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(&ini);
    }
    Label(state, corpus);
}

void BM_Load_GKeyFile(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    for (auto _ : state)
    {
        GKeyFile* pKeyFile = g_key_file_new();
        if (!g_key_file_load_from_file(pKeyFile, corpus.strHostPath.c_str(), G_KEY_FILE_NONE,
                                       nullptr))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(pKeyFile);
        g_key_file_free(pKeyFile);
    }
    Label(state, corpus);
}

void BM_Load_inih(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    for (auto _ : state)
    {
        CInihStore store;
        if (ini_parse(corpus.strHostPath.c_str(), &CInihStore::Handler, &store) != 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(&store);
    }
    Label(state, corpus);
}

// The least any load does that keeps no memory from the load before: the file read whole with one
// read(2) into fresh pages, and its bytes widened into fresh pages, as this library's strings hold
// them.
void BM_Load_Limit(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    const std::size_t nSize = corpus.strBytes.size();
    const auto Map = [](std::size_t nBytes) {
        return ::mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    };
    for (auto _ : state)
    {
        const int fd = ::open(corpus.strHostPath.c_str(), O_RDONLY | O_CLOEXEC);
        void* pBytes = Map(nSize + 1);
        void* pUnits = Map(2 * (nSize + 1));
        if (fd < 0 || pBytes == MAP_FAILED || pUnits == MAP_FAILED ||
            ::read(fd, pBytes, nSize) != static_cast<ssize_t>(nSize))
            state.SkipWithError("read failed");
        ::close(fd);
        (void)MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(pBytes),
                                  static_cast<int>(nSize), static_cast<unsigned short*>(pUnits),
                                  static_cast<int>(nSize));
        benchmark::DoNotOptimize(pUnits);
        ::munmap(pUnits, 2 * (nSize + 1));
        ::munmap(pBytes, nSize + 1);
    }
    Label(state, corpus);
}

// --- lookups ------------------------------------------------------------------------------------

void LookupLabel(benchmark::State& state, const CCorpus& corpus, int nFound)
{
    state.SetLabel(std::string(corpus.szName) + ", found " + std::to_string(nFound) + " of " +
                   std::to_string(corpus.vLookups.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.vLookups.size()));
}

void BM_Lookup_CIniFile(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    CIniFile ini;
    (void)ini.Init(Wide(corpus.strDevice));
    std::vector<std::pair<CString, CString>> vNames;
    for (const auto& lookup : corpus.vLookups)
        vNames.emplace_back(Wide(lookup.first), Wide(lookup.second));
    const CString sDefault;
    int nFound = 0;
    for (auto _ : state)
    {
        nFound = 0;
        for (const auto& names : vNames)
        {
            CString sValue;
            nFound += ini.get(names.first, names.second, sValue);
            benchmark::DoNotOptimize(sValue);
        }
    }
    LookupLabel(state, corpus, nFound);
}

void BM_Lookup_SimpleIni(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    CSimpleIniA ini;
    (void)ini.LoadFile(corpus.strHostPath.c_str());
    int nFound = 0;
    for (auto _ : state)
    {
        nFound = 0;
        for (const auto& lookup : corpus.vLookups)
        {
            const char* sz = ini.GetValue(lookup.first.c_str(), lookup.second.c_str(), nullptr);
            nFound += sz != nullptr;
            benchmark::DoNotOptimize(sz);
        }
    }
    LookupLabel(state, corpus, nFound);
}

void BM_Lookup_GKeyFile(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    GKeyFile* pKeyFile = g_key_file_new();
    (void)g_key_file_load_from_file(pKeyFile, corpus.strHostPath.c_str(), G_KEY_FILE_NONE, nullptr);
    int nFound = 0;
    for (auto _ : state)
    {
        nFound = 0;
        for (const auto& lookup : corpus.vLookups)
        {
            gchar* sz = g_key_file_get_value(pKeyFile, lookup.first.c_str(), lookup.second.c_str(),
                                             nullptr);
            nFound += sz != nullptr;
            benchmark::DoNotOptimize(sz);
            g_free(sz);
        }
    }
    g_key_file_free(pKeyFile);
    LookupLabel(state, corpus, nFound);
}

// inih read into a store of the benchmark's own: a list searched in order, or a hash map.
template <class TStore> void LookupInStore(benchmark::State& state)
{
    const CCorpus& corpus = Corpus(state);
    TStore store;
    (void)ini_parse(corpus.strHostPath.c_str(), &TStore::Handler, &store);
    int nFound = 0;
    for (auto _ : state)
    {
        nFound = 0;
        for (const auto& lookup : corpus.vLookups)
        {
            const std::string* p = store.Find(lookup.first.c_str(), lookup.second.c_str());
            nFound += p != nullptr;
            benchmark::DoNotOptimize(p);
        }
    }
    LookupLabel(state, corpus, nFound);
}

void BM_Lookup_inih(benchmark::State& state)
{
    LookupInStore<CInihStore>(state);
}

void BM_Lookup_HashMap(benchmark::State& state)
{
    LookupInStore<CInihHashMap>(state);
}

void Sizes(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(BM_Load_CIniFile)->Apply(Sizes);
BENCHMARK(BM_Load_SimpleIni)->Apply(Sizes);
BENCHMARK(BM_Load_GKeyFile)->Apply(Sizes);
BENCHMARK(BM_Load_inih)->Apply(Sizes);
BENCHMARK(BM_Load_Limit)->Apply(Sizes);
BENCHMARK(BM_Lookup_CIniFile)->Apply(Sizes);
BENCHMARK(BM_Lookup_SimpleIni)->Apply(Sizes);
BENCHMARK(BM_Lookup_GKeyFile)->Apply(Sizes);
BENCHMARK(BM_Lookup_inih)->Apply(Sizes);
BENCHMARK(BM_Lookup_HashMap)->Apply(Sizes);

int main(int argc, char** argv)
{
    return nmsBench::RunWithRatios(argc, argv, "CIniFile");
}
