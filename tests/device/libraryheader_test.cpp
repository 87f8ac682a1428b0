// A device program that includes only windows.h and the library's header, as the device's
// services do: the framework's classes come along with the library, as they do there.

#include <windows.h>

#include "OrlixService.h"

#include <gtest/gtest.h>

TEST(DeviceLibraryHeaderTest, BringsTheFrameworkClassesAlong)
{
    CStringArray aNames;
    CString strList = kaluGetProductName() + _T(",north");
    aNames.Add(strList.Mid(strList.Find(_T(',')) + 1));
    CCriticalSection cs;
    CSingleLock lock(&cs, TRUE);
    EXPECT_TRUE(lock.IsLocked());
    CTime time(2026, 12, 31, 23, 59, 58);
    CFile file;
    EXPECT_FALSE(file.Open(_T("\\no such folder\\x.txt"), CFile::modeRead));
    ASSERT_EQ(1, aNames.GetSize());
    EXPECT_EQ(CString(_T("north")), aNames[0]);
    EXPECT_EQ(12, time.GetMonth());
}
