// The platform and the library as a device program calls them: wchar_t text wherever unsigned
// short text is taken, the plain service names, the framework's classes and macros.

#include "testsupport.h"

#include <afxtempl.h>
#include <afxwin.h>
#include <tchar.h>
#include <windows.h>

#include "OrlixService.h"

#include <gtest/gtest.h>

namespace
{
// Adds nothing to DeviceRootTest; it gathers under one name the tests that create, find and read
// files by device paths such as \data\sub. The string, memory, debug, application and template
// tests need no device files and use plain TEST.
struct DeviceFormsTest : DeviceRootTest
{
};

// Copies unit by unit up to the zero, so expectations compare the text itself and not two
// pointers. A null pointer gives an empty string.
std::u16string U(LPCTSTR sz)
{
    std::u16string str;
    for (; sz && *sz; ++sz)
        str += static_cast<char16_t>(*sz);
    return str;
}
} // namespace

TEST(DeviceStringTest, TakesAndGivesTheDevicesWideText)
{
    CString s = _T("Hello");
    s += L", ";
    s += _T("device");
    s = s + L'!';
    EXPECT_TRUE(s == L"Hello, device!");
    EXPECT_TRUE(L"Hello, device!" == s);
    EXPECT_FALSE(s != L"Hello, device!");
    // The order is by unit value: H (0x48) lies between A (0x41) and I (0x49), so the first unit
    // settles these comparisons.
    EXPECT_TRUE(s < L"Iceland" && L"A" < s && s > L"A" && s >= L"Hello" && s <= L"Z");
    LPCTSTR p = s;
    EXPECT_EQ(u"Hello, device!", U(p));
    EXPECT_EQ(14u, _tcslen(s));
    // Positions count from 0: "Hello, " takes units 0 to 6, so "device" begins at 7.
    EXPECT_EQ(7, s.Find(L"device"));
    EXPECT_EQ(0, s.Compare(L"Hello, device!"));
    EXPECT_EQ(0, s.CompareNoCase(L"HELLO, DEVICE!"));
    // Replace returns how many places it changed, here the two l of Hello, and alters s itself;
    // the lines below work on the changed text.
    EXPECT_EQ(2, s.Replace(L"l", L"L"));
    EXPECT_TRUE(s == L"HeLLo, device!");
    // Without the trailing ! the text has 13 units, which is what makes Right(6) give "device" and
    // the formatted length below 13.
    s.TrimRight(L"!");
    EXPECT_EQ(CString(L"device"), s.Right(6));

    CString sFormatted;
    // The cast matters: a variable argument list does no conversion to LPCTSTR, so the pointer
    // that %s reads must be passed explicitly.
    sFormatted.Format(_T("%s has %d units, %c"), (LPCTSTR)s, s.GetLength(), L'x');
    EXPECT_EQ(CString(L"HeLLo, device has 13 units, x"), sFormatted);

    CString sBuffer;
    // The buffer is written behind the object's back. ReleaseBuffer without an argument takes the
    // length from the zero that _tcscpy wrote, so it has to come before GetLength or any other use
    // of sBuffer.
    LPTSTR pBuffer = sBuffer.GetBuffer(MAX_PATH);
    _tcscpy(pBuffer, _T("written"));
    sBuffer.ReleaseBuffer();
    EXPECT_EQ(7, sBuffer.GetLength());
    EXPECT_EQ(u"written", U(sBuffer.GetString()));
    TCHAR szArray[] = _T("array");
    EXPECT_EQ(CString(szArray), CString(L"array"));
    EXPECT_EQ(CString(L"aaa"), CString(L'a', 3));
}

TEST(DeviceStringTest, CollectionsOfStrings)
{
    CStringArray a;
    // Add returns the index of the new element, 0 in an empty array.
    EXPECT_EQ(0, a.Add(_T("one")));
    a.Add(L"three");
    // Inserting at 1 moves "three" from 1 to 2. RemoveAt(1) further down undoes that shift, so
    // "three" is at 1 again.
    a.InsertAt(1, L"two");
    EXPECT_EQ(3, a.GetSize());
    EXPECT_EQ(2, a.GetUpperBound());
    EXPECT_TRUE(a[1] == L"two" && a.GetAt(2) == L"three");
    a.SetAt(0, L"zero");
    a.RemoveAt(1);
    EXPECT_EQ(2, a.GetCount());
    EXPECT_TRUE(a.GetAt(0) == L"zero" && a.GetAt(1) == L"three");
    EXPECT_TRUE(a.GetAt(7).IsEmpty()); // out of range reads nothing
    a.RemoveAll();
    EXPECT_EQ(0, a.GetSize());

    CStringList list;
    list.AddTail(L"b");
    list.AddHead(L"a");
    POSITION pos = list.AddTail(L"d");
    // A POSITION stays good while other elements are inserted: pos still names "d" after "c" goes
    // in before it, as the Find below confirms.
    list.InsertBefore(pos, L"c");
    std::u16string strWalk;
    // GetNext returns the element at p and then moves p on, to null after the tail; that is why
    // the loop has no step of its own.
    for (POSITION p = list.GetHeadPosition(); p;)
        strWalk += U(list.GetNext(p));
    EXPECT_EQ(u"abcd", strWalk);
    strWalk.clear();
    for (POSITION p = list.GetTailPosition(); p;)
        strWalk += U(list.GetPrev(p));
    EXPECT_EQ(u"dcba", strWalk);
    EXPECT_EQ(pos, list.Find(L"d"));
    EXPECT_EQ(nullptr, list.Find(L"x"));
    // Index 1 is "b", which leaves a, c, d. Taking the head and the tail then leaves "c" alone.
    list.RemoveAt(list.FindIndex(1));
    EXPECT_TRUE(list.RemoveHead() == L"a" && list.RemoveTail() == L"d");
    EXPECT_EQ(1, list.GetCount());
    EXPECT_TRUE(list.GetHead() == L"c");
}

TEST_F(DeviceFormsTest, PlainServiceNamesAndTheLibraryTakeWideText)
{
    // The folders have to come first, since CREATE_ALWAYS makes a file but no missing folder. The
    // last part, file.txt, is not made a folder, or the CreateFile after it could not succeed.
    EXPECT_EQ(1, kaluCreateFilePath(_T("\\data\\sub\\file.txt")));
    HANDLE hFile = CreateFile(_T("\\data\\sub\\file.txt"), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    DWORD dwWritten = 0;
    // The leading :: picks the platform's five-argument service; the two-argument WriteFile used
    // below for the INI file is a test helper.
    EXPECT_TRUE(::WriteFile(hFile, "abc", 3, &dwWritten, NULL));
    EXPECT_TRUE(CloseHandle(hFile));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributes(L"\\data\\sub"));
    WIN32_FIND_DATA fd;
    HANDLE hFind = FindFirstFile(_T("\\data\\sub\\file.txt"), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFind);
    EXPECT_EQ(u"file.txt", U(fd.cFileName));
    FindClose(hFind);

    CString sName = L"\\data\\sub\\file.txt";
    Ky::CFile kyFile;
    ASSERT_TRUE(kyFile.Open(sName, true, false)); // a CString goes to the service itself
    kyFile.Close();
    CFile file;
    ASSERT_TRUE(file.Open(L"\\data\\sub\\file.txt", CFile::modeRead));
    EXPECT_EQ(3u, file.GetLength());

    {
        // Each timer has a block of its own, so it is destroyed before GetInfo is asked about the
        // results.
        CDebugTimer timer(_T("device timer"), false, true, false);
    }
    // Static storage keeps the title alive after the timers are gone. The expectations below
    // compare addresses, so the very pointer handed in has to come back from the timer and from
    // the item.
    static const TCHAR szTitle[] = _T("device title");
    {
        CDebugTimer timer(szTitle, false, true, false);
    }
    {
        // Two timers run under szTitle and differ only in their third argument, yet the count read
        // below is 1: just one of them is counted.
        CDebugTimer timer(szTitle, false, false, false);
        LPCTSTR szGot = timer.GetTittle();
        EXPECT_EQ(szTitle, szGot);
    }
    CDebugTimer::CItm item;
    EXPECT_TRUE(CDebugTimer::GetInfo(szTitle, item));
    EXPECT_EQ(1u, item.m_dwCount);
    LPCTSTR szItemTitle = item.m_szTitle;
    EXPECT_EQ(szTitle, szItemTitle);

    // The product INI file through the text-pointer interface, with TCHAR buffers; its name is
    // the process's, so it is set in a child of its own.
    MakeDir("\\cfg");
    WriteFile("\\cfg\\Orlix.ini", "[Device]\r\nName = unit\r\nOn = 1\r\n");
    EXPECT_EQ(0, RunInChild([] {
                  CKYIniFile::SetIniFileName(_T("\\cfg\\Orlix.ini"));
                  CIniFile2 ini;
                  TCHAR szName[16];
                  // The fallbacks, "none" here and false below, differ from what the file holds,
                  // so a failed lookup cannot pass for a hit. The last check asks in lower case
                  // for names the file writes with capitals.
                  ini.GetString(szName, 15, _T("Device"), _T("Name"), _T("none"));
                  CHILD_CHECK(U(szName) == u"unit");
                  CHILD_CHECK(ini.GetBool(_T("Device"), _T("On"), false));
                  CHILD_CHECK(ini.IsPresent(_T("device"), _T("name")));
                  return 0;
              }));
}

TEST(DeviceMemoryTest, MemoryAndInterlockedRoutines)
{
    BYTE ab[8];
    FillMemory(ab, sizeof ab, 0xAB);
    // Only bytes 0 to 3 are cleared; the checks look at both sides of the border, bytes 3 and 4.
    ZeroMemory(ab, 4);
    EXPECT_EQ(0, ab[3]);
    EXPECT_EQ(0xAB, ab[4]);
    CopyMemory(ab + 4, "wxyz", 4);
    // Source bytes 4 to 7 and target bytes 1 to 4 share byte 4. The copy must cope with the
    // overlap: w moves to byte 1 and z lands where w stood.
    MoveMemory(ab + 1, ab + 4, 4);
    EXPECT_EQ('w', ab[1]);
    EXPECT_EQ('z', ab[4]);

    LONG n = 5;
    // Increment and decrement return the new value, while the two exchanges below return the old
    // one: InterlockedExchange gives 5 as n becomes 9.
    EXPECT_EQ(6, InterlockedIncrement(&n));
    EXPECT_EQ(5, InterlockedDecrement(&n));
    EXPECT_EQ(5, InterlockedExchange(&n, 9));
    EXPECT_EQ(9, InterlockedCompareExchange(&n, 1, 8)); // no match: unchanged
    EXPECT_EQ(9, n);
    EXPECT_EQ(9, InterlockedCompareExchange(&n, 1, 9));
    EXPECT_EQ(1, n);
    EXPECT_EQ(0x1234, LOWORD(0x56781234));
    EXPECT_EQ(0x5678, HIWORD(0x56781234));
}

TEST(DeviceDebugTest, VerifyEvaluatesAndAssertAbortsInDebugBuilds)
{
    int nCalls = 0;
    // The expression has a side effect, so a count of 1 shows that VERIFY runs it exactly once, in
    // debug and release builds alike.
    VERIFY(++nCalls == 1);
    EXPECT_EQ(1, nCalls);
#ifdef _DEBUG
    // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test
    // program. nCalls is 1 here, which makes the assertion fail.
    EXPECT_DEATH(ASSERT(nCalls == 2), "assertion failed: .*deviceforms_test.cpp, line [0-9]+");
    testing::internal::CaptureStderr();
    TRACE(_T("traced %d\n"), 3);
    TRACE0(_T("plain\n"));
    EXPECT_EQ("traced 3\nplain\n", testing::internal::GetCapturedStderr());
#else
    ASSERT(nCalls == 2); // nothing in a release build
#endif
}

namespace
{
class CTestApp : public CWinApp
{
  public:
    CTestApp() : CWinApp(_T("TestApp"))
    {
    }
    DECLARE_MESSAGE_MAP()
};

// The test below reads the entries by index in this order. END_MESSAGE_MAP closes the table with
// an entry whose message is 0, found at index 3.
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_THREAD_MESSAGE(WM_USER + 1, OnNothing)
ON_MESSAGE(WM_APP, OnNothing)
ON_COMMAND(7, OnNothing)
END_MESSAGE_MAP()
} // namespace

TEST(DeviceAppTest, TheApplicationObjectIsTheLatestAndItsMapChains)
{
    CWinApp* pBefore = AfxGetApp();
    {
        CTestApp app;
        EXPECT_EQ(&app, AfxGetApp());
        EXPECT_EQ(u"TestApp", U(app.m_pszAppName));
        EXPECT_TRUE(app.InitInstance());
        EXPECT_EQ(0, app.Run());
        EXPECT_EQ(0, app.ExitInstance());
        // GetMessageMap is virtual, so the call through the base reference still yields the table
        // of CTestApp; pBaseMap is its link to the map of CWinApp.
        const AFX_MSGMAP* pMap = static_cast<CWinApp&>(app).GetMessageMap();
        EXPECT_EQ(WM_USER + 1, pMap->lpEntries[0].nMessage);
        EXPECT_EQ(WM_APP, pMap->lpEntries[1].nMessage);
        EXPECT_EQ(0u, pMap->lpEntries[3].nMessage);
        EXPECT_NE(nullptr, pMap->pBaseMap);
    }
    // Once app is destroyed, AfxGetApp must not go on giving its address: null or the earlier
    // object are the two accepted answers.
    EXPECT_TRUE(AfxGetApp() == nullptr || AfxGetApp() == pBefore);
}

TEST_F(DeviceFormsTest, FileServicesByTheirPlainNames)
{
    CStdioFile file;
    ASSERT_TRUE(file.Open(_T("\\a.txt"), CFile::modeCreate | CFile::modeWrite));
    file.WriteString(_T("line\n"));
    file.Close();
    // TRUE as the last argument forbids overwriting. The first copy finds no \b.txt and succeeds;
    // the second finds it and fails, and its error is read at once, before another service can
    // replace it.
    EXPECT_TRUE(CopyFile(_T("\\a.txt"), _T("\\b.txt"), TRUE));
    EXPECT_FALSE(CopyFile(_T("\\a.txt"), _T("\\b.txt"), TRUE));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    EXPECT_TRUE(MoveFile(_T("\\b.txt"), _T("\\c.txt")));
    EXPECT_TRUE(DeleteFile(_T("\\c.txt")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes(_T("\\c.txt")));
    EXPECT_TRUE(CreateDirectory(_T("\\d"), NULL));
    EXPECT_TRUE(RemoveDirectory(_T("\\d")));
    // The line was written with \n alone; the file holds \r\n, so the text file class translated
    // it.
    EXPECT_EQ("line\r\n", ReadFile("\\a.txt"));

    testing::internal::CaptureStderr();
    OutputDebugString(_T("to the debugger\n"));
    // No window waits for a click here: the box answers IDOK at once and its title and text go to
    // standard error, where the capture collects them.
    EXPECT_EQ(IDOK, MessageBox(NULL, _T("careful"), _T("Tool"), MB_OK | MB_ICONWARNING));
    EXPECT_EQ(IDOK, AfxMessageBox(_T("from the framework")));
    const DWORD dwStart = GetTickCount();
    Sleep(20);
    // The unsigned difference stays right even if the tick count wraps to 0 between the readings.
    // The bound leaves one tick of slack below the 20 asked for.
    EXPECT_GE(GetTickCount() - dwStart, 19u);
    EXPECT_EQ("to the debugger\nTool: careful\nError: from the framework\n",
              testing::internal::GetCapturedStderr());
}

TEST(DeviceTemplatesTest, ArrayListAndMap)
{
    CArray<int, int> a;
    for (int i = 0; i < 5; ++i)
        a.Add(i * i);
    // The squares 0, 1, 4, 9, 16 become -1, 0, 1, 4, 9, 16; RemoveAt(2) then drops the 1, leaving
    // five elements with 4 at index 2.
    a.InsertAt(0, -1);
    a.RemoveAt(2);
    EXPECT_EQ(5, a.GetSize());
    EXPECT_EQ(-1, a[0]);
    EXPECT_EQ(4, a.GetAt(2));
    EXPECT_EQ(0, a.GetAt(9)); // out of range reads nothing
    // Index 7 lies past the five elements, so the array grows to 8 and not just by one.
    a.SetAtGrow(7, 70);
    EXPECT_EQ(8, a.GetSize());
    EXPECT_EQ(70, a.GetData()[7]);

    CList<CString, const CString&> list;
    list.AddTail(CString(L"b"));
    list.AddHead(CString(L"a"));
    list.InsertAfter(list.GetTailPosition(), CString(L"c"));
    std::u16string strWalk;
    for (POSITION p = list.GetHeadPosition(); p;)
        strWalk += U(list.GetNext(p));
    EXPECT_EQ(u"abc", strWalk);
    EXPECT_NE(nullptr, list.Find(CString(L"b")));
    EXPECT_TRUE(list.RemoveTail() == L"c");
    EXPECT_EQ(2, list.GetCount());

    CMap<CString, LPCTSTR, int, int> map;
    map.SetAt(L"one", 1);
    map[L"two"] = 2;
    // Setting a key that is present replaces its value, 1 by 11, and adds no entry, so the count
    // below is 2.
    map.SetAt(L"one", 11);
    int n = 0;
    EXPECT_TRUE(map.Lookup(L"one", n));
    EXPECT_EQ(11, n);
    // A failed lookup leaves n as it was: 11 from the lookup before.
    EXPECT_FALSE(map.Lookup(L"three", n));
    EXPECT_EQ(11, n);
    EXPECT_EQ(2, map.GetCount());
    std::u16string strKeys;
    for (POSITION p = map.GetStartPosition(); p;)
    {
        CString sKey;
        int nValue = 0;
        map.GetNextAssoc(p, sKey, nValue);
        // Only the last digit is kept, to fit one unit: 11 shows as 1, so the walk reads
        // "one=1;two=2;".
        strKeys += U(sKey) + u"=" + static_cast<char16_t>('0' + nValue % 10) + u";";
    }
    EXPECT_EQ(u"one=1;two=2;", strKeys);
    EXPECT_TRUE(map.RemoveKey(L"one"));
    EXPECT_FALSE(map.RemoveKey(L"one"));
    EXPECT_EQ(1, map.GetCount());
}
