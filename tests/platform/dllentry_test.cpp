/*
 * Checks that GetModuleHandleOfAddress gives one handle for the data and code of one module, a
 * different handle for a function in another library, and null for null, stack and heap addresses.
 */
#include "dllentry.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
constinit int g_nInThisProgram = 0;

void CodeInThisProgram()
{
}

TEST(DllEntryTest, ModuleHandleIsTheModuleThatHoldsTheAddress)
{
    const HMODULE hProgram = GetModuleHandleOfAddress(&g_nInThisProgram);
    EXPECT_NE(nullptr, hProgram);
    EXPECT_EQ(hProgram,
              GetModuleHandleOfAddress(reinterpret_cast<const void*>(&CodeInThisProgram)));
    // Looked up at run time, so the address is the function's own place in its library.
    const HMODULE hSystem = GetModuleHandleOfAddress(::dlsym(RTLD_DEFAULT, "getpid"));
    EXPECT_NE(nullptr, hSystem);
    EXPECT_NE(hProgram, hSystem);
}

TEST(DllEntryTest, AddressOutsideEveryModuleHasNoHandle)
{
    int nOnStack = 0;
    const auto pOnHeap = std::make_unique<int>(0);
    EXPECT_EQ(nullptr, GetModuleHandleOfAddress(nullptr));
    EXPECT_EQ(nullptr, GetModuleHandleOfAddress(&nOnStack));
    EXPECT_EQ(nullptr, GetModuleHandleOfAddress(pOnHeap.get()));
}
} // namespace
