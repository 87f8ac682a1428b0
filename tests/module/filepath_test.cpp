// kaluCreateFilePath is exported under its plain name: a program that loads the library finds it
// by that name alone. Loaded in a child process, so the other module tests find the library
// unloaded.

#include "testsupport.h"
#include "widestr.h"

#include <dlfcn.h>

namespace
{
struct FilePathExportTest : DeviceRootTest
{
};
} // namespace

TEST_F(FilePathExportTest, TheLibraryExportsItUnderItsPlainName)
{
    const int nStatus = RunInChild([] {
        void* hLibrary = ::dlopen(ORLIX_SERVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!hLibrary)
            return 2;
        using TPfn = int (*)(const unsigned short*);
        auto pfn = reinterpret_cast<TPfn>(::dlsym(hLibrary, "kaluCreateFilePath"));
        const int nResult = pfn ? pfn(u"\\x\\y\\f.txt"_w) : -1;
        ::dlclose(hLibrary);
        return pfn ? (nResult == 1 ? 0 : 4) : 3;
    });
    EXPECT_EQ(0, nStatus);
    EXPECT_TRUE(IsDir("\\x\\y"));
    EXPECT_FALSE(IsDir("\\x\\y\\f.txt"));
}
