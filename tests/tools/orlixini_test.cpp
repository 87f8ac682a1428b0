// orlix-ini, run as a user runs it, on files that each show one thing the library's reading
// would surprise a writer with; its lookups against CIniFile's own answers.

#include "inifile.h"
#include "toolrun.h"

#include "coresys.h"
#include "testsupport.h"
#include "widestr.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Each test gets its files twice over: WriteFile and CIniFile take a device path such as \t.ini,
// while the tool by default takes the host path that Host makes of it. Both must name the same
// file, or comparing the tool with the library would mean nothing.
struct OrlixIniTest : DeviceRootTest
{
    // Writes the bytes to \name below the root and returns the host path the tool takes.
    std::string File(const std::string& strName, const std::string& strBytes)
    {
        // The name comes without its leading backslash, which is added here and in the Host call
        // below. Writing under a name used before must replace the old content: long.ini is
        // written again for each case.
        WriteFile("\\" + strName, strBytes);
        return Host("\\" + strName).string();
    }
};

// Matches bytes exactly and at any position, so several calls on one output say nothing about the
// order of the parts.
bool Holds(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}
} // namespace

TEST_F(OrlixIniTest, ShowsEachSectionWithItsEntriesAndLines)
{
    const std::string strFile =
        File("t.ini", "[Main]\r\nName = Demo Value \r\n\r\n[Other]\r\n=x\r\nk=\r\n");
    const CToolRun run = RunTool(INI_TOOL, {strFile});
    EXPECT_EQ(0, run.nStatus);
    // The whole output is compared, so column widths, the trimmed value and the summary line are
    // all fixed here. A change of the layout has to be made in this string too.
    EXPECT_EQ("     1  [Main]\n"
              "     2      Name = Demo Value\n"
              "     4  [Other]\n"
              "     5       = x\n"
              "     6      k = \n"
              "\n" +
                  strFile + ": 47 bytes, 2 sections, 3 entries: the load succeeds\n",
              run.strOut);
    EXPECT_EQ("", run.strErr);
}

TEST_F(OrlixIniTest, EachFindingIsShownWithItsLine)
{
    const struct
    {
        const char* szName;
        std::string strBytes;
        // 1 where the load fails, 0 where it succeeds. A warning or note alone leaves it at 0, as
        // in "line-feeds"; "bom" and "16-bit" have only their warning checked here, yet their
        // loads fail.
        int nStatus;
        const char* szFinding; // stdout holds "FILE:" followed by this
    } cases[] = {
        {"comment", "[S]\r\n; note\r\na=1\r\n", 1,
         ":2: error: \"; note\" is neither a header nor \"key = value\": the load fails (there are "
         "no comments)"},
        {"no-section", "a=1\r\n[S]\r\n", 1, ":1: error: \"a=1\" comes before any [section] header"},
        {"line-feeds", "[S]\r\na=1\nb=2\nc=3\r\n", 0,
         ":2: warning: a line feed alone ends no line: lines 2 to 4 are read as one line"},
        {"lone-return", "[S]\rxa=1\r\n", 0,
         ":1: warning: a carriage return without a line feed swallows the byte after it (\"x\")"},
        {"bom", "\xEF\xBB\xBF[S]\r\na=1\r\n", 1,
         ":1: warning: the file begins with a UTF-8 byte-order mark"},
        {"16-bit", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12), 1,
         ":1: warning: this looks like 16-bit text"},
        {"zero", std::string("[S]\r\na=1\r\n\0b=2\r\n", 16), 0,
         ":3: warning: a zero byte ends the text here: the 6 bytes from it on are not read"},
        {"same-section", "[S]\r\na=1\r\n[S]\r\nb=2\r\n", 0,
         ":3: note: [S] again (first at line 1): sections of one name act as one"},
        {"section-case", "[S]\r\na=1\r\n[s]\r\nb=2\r\n", 0,
         ":3: warning: [s] and [S] (line 1) differ only in letter case"},
        {"same-key", "[S]\r\na=1\r\n[s]\r\na=2\r\n", 0,
         ":4: warning: key \"a\" of [S] again: the one at line 2 wins"},
        {"key-case", "[S]\r\nKey=1\r\nkey=2\r\n", 0,
         ":3: warning: key \"key\" of [S] differs only in letter case from \"Key\": the one at "
         "line 2 wins"},
        {"blanks", "[ Main ]\r\na=1\r\n", 0,
         ":1: warning: the section name \" Main \" keeps the blanks inside its brackets"},
        {"tab", "[Main\t]\r\na=1\r\n", 0,
         ":1: warning: the section name \"Main\\x09\" keeps the blanks inside its brackets"},
        {"binary", std::string("[S]\r\n\x01\x02\x7F\xFF\r\n", 11), 1,
         ":2: note: a control byte (\\x01) stands in the text"},
    };
    // The case name doubles as the file name, so names must be unique and usable in a path. Inputs
    // with zero bytes pass their length explicitly, since a plain literal would stop at the first
    // zero: "zero" is 5 + 5 + 6 = 16 bytes, and the last 6 are those its finding counts.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string strFile = File(c.szName, c.strBytes);
        const CToolRun run = RunTool(INI_TOOL, {strFile});
        EXPECT_EQ(c.nStatus, run.nStatus);
        // Findings are part of the report and so go to stdout, each led by the path just as it was
        // given on the command line.
        EXPECT_TRUE(Holds(run.strOut, strFile + c.szFinding)) << run.strOut;
        EXPECT_TRUE(Holds(run.strOut, c.nStatus ? "the load fails" : "the load succeeds"));
    }
}

TEST_F(OrlixIniTest, HiddenEntriesNameTheOneThatWins)
{
    const CToolRun run = RunTool(INI_TOOL, {File("t.ini", "[S]\r\na=1\r\n[s]\r\nA=2\r\nb=3\r\n")});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "     4      A = 2    (hidden: line 2 wins)\n")) << run.strOut;
    EXPECT_TRUE(Holds(run.strOut, "     5      b = 3\n"));
}

// The tool's lookups and CIniFile's must never disagree, on any file.
TEST_F(OrlixIniTest, LookupsAnswerAsCIniFile)
{
    // Each file aims at one reading rule: repeated names, number and truth values, blanks inside
    // the brackets, a lone carriage return, lone line feeds, a line that fails the load, and bytes
    // above 0x7F.
    const std::string files[] = {
        "[S]\r\na=1\r\n[s]\r\na=2\r\nb=3\r\n",
        "[S]\r\nn=12abc\r\nh=0x10\r\no=010\r\nneg=-7\r\nbig=99999999999\r\nw=true\r\ne=\r\n",
        "[ S ]\r\na=blank\r\n[S]\r\na=plain\r\n",
        "[S]\rxa=1\r\n=empty key\r\nk = v = w\r\n",
        "[S]\na=1\nb=2\n",
        "; c\r\n[S]\r\na=1\r\n",
        "[S]\r\na=\xE9t\xE9 \x80\r\n",
    };
    // All the keys are asked of all the files, so most pairs are misses and test the default. With
    // 7 files, 14 keys and 3 modes the tool runs 294 times.
    const struct
    {
        const char16_t* szSection;
        const char16_t* szKey;
    } keys[] = {{u"S", u"a"},   {u"s", u"B"},   {u"S", u"n"},       {u"S", u"h"},   {u"S", u"o"},
                {u"S", u"neg"}, {u"S", u"big"}, {u"S", u"w"},       {u"S", u"e"},   {u" S ", u"a"},
                {u"S", u""},    {u"S", u"k"},   {u"S", u"missing"}, {u"none", u"a"}};
    const char* const modes[] = {"", "--int", "--bool"};
    int nFile = 0;
    for (const std::string& strBytes : files)
    {
        const std::string strName = "f" + std::to_string(nFile++) + ".ini";
        const std::string strFile = File(strName, strBytes);
        // A fresh object for each file, because a second load into the same object would add to
        // the first. The result of Init is dropped on purpose: some of the files fail to load, and
        // the tool must still answer from whatever CIniFile kept.
        CIniFile ini;
        (void)ini.Init(W(u"\\") + CString::FromAnsi(strName.c_str()));
        for (const auto& key : keys)
            for (const std::string strMode : modes)
            {
                const CString sSection = W(key.szSection), sKey = W(key.szKey);
                SCOPED_TRACE(strName + " [" + Utf8(sSection) + "] " + Utf8(sKey) + " " + strMode);
                // The default 7 suits all three modes: it is the text "7", the number 7, and true
                // for --bool, which is why GetBool gets true as its default below.
                std::vector<std::string> vArgs = {strFile, Utf8(sSection), Utf8(sKey), "--default",
                                                  "7"};
                std::string strExpected;
                if (strMode == "--int")
                    strExpected = std::to_string(ini.GetInt(sSection, sKey, 7));
                else if (strMode == "--bool")
                    strExpected = ini.GetBool(sSection, sKey, true) ? "true" : "false";
                else
                    strExpected = Utf8(ini.GetString(sSection, sKey, W(u"7")));
                // The plain mode adds no argument at all; an empty string would reach the tool as
                // one argument more.
                if (!strMode.empty())
                    vArgs.push_back(strMode);
                const CToolRun run = RunTool(INI_TOOL, vArgs);
                CString sFound;
                // The status tells whether the key exists, not whether its value could be read as
                // a number or truth value, so get decides it in every mode. The answer is printed
                // either way: for a missing key, stdout holds the default and the status is 1.
                EXPECT_EQ(ini.get(sSection, sKey, sFound) ? 0 : 1, run.nStatus) << run.strErr;
                EXPECT_EQ(strExpected + "\n", run.strOut);
            }
    }
}

TEST_F(OrlixIniTest, DevicePathsAreTakenBelowTheRoot)
{
    MakeDir("\\cfg");
    WriteFile("\\cfg\\a.ini", "[S]\r\na=1\r\n");
    const CToolRun run =
        RunTool(INI_TOOL, {"--device", "--root", m_root.string(), "\\cfg\\a.ini", "S", "a"});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("1\n", run.strOut);
    // ".." never leaves the root.
    const CToolRun above =
        RunTool(INI_TOOL, {"--device", "--root", (m_root / "cfg").string(), "\\..\\cfg\\a.ini"});
    // The root is now the cfg directory itself. If ".." climbed out of it, \..\cfg\a.ini would
    // reach the file written above and the run would succeed; kept below cfg, the path finds
    // nothing.
    EXPECT_EQ(2, above.nStatus);
    EXPECT_TRUE(Holds(above.strErr, "no such file")) << above.strErr;
}

TEST_F(OrlixIniTest, ProductFileWithAndWithoutTheFallBack)
{
    MakeDir("\\app");
    MakeDir("\\cfg");
    // The key a has a different value in each file, 2, 1 and 4, so a listed value shows which file
    // it came from. The product file lies in the directory of the --exe path; demo.exe itself is
    // not created.
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=2\r\nb=3\r\n");
    WriteFile("\\cfg\\comment.ini", "; c\r\n[S]\r\na=1\r\n");
    WriteFile("\\cfg\\good.ini", "[S]\r\na=4\r\n");
    const std::vector<std::string> product = {"--product", "--root", m_root.string(), "--exe",
                                              "\\app\\demo.exe"};
    const struct
    {
        const char* szName; // for --name; null: none set
        int nStatus;
        std::vector<std::string> vSaid;
    } cases[] = {
        {nullptr,
         0,
         {"no name is set, so the product INI file is read",
          "loaded \\app\\Orlix.ini: ", "     2      a = 2\n"}},
        {"\\cfg\\good.ini", 0, {"the name set is read", "loaded \\cfg\\good.ini: "}},
        {"\\cfg\\missing.ini",
         0,
         {"the name set is not usable (no such file), so the product INI file is read instead",
          "loaded \\app\\Orlix.ini: "}},
        {"\\cfg", 0, {"not usable (a plain directory)"}},
        {"\\cfg\\comment.ini",
         1,
         {"loaded \\cfg\\comment.ini: ", "the load fails",
          "so the product INI file is read into the same object after it",
          "loaded \\app\\Orlix.ini: ", "     2      a = 2    (hidden: \\cfg\\comment.ini:3 wins)\n",
          "\\cfg\\comment.ini:1: error: "}},
        {"\\APP\\ORLIX.INI", 0, {"the name set is not usable (no such file)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName ? c.szName : "no name");
        std::vector<std::string> vArgs = product;
        if (c.szName)
            vArgs.insert(vArgs.end(), {"--name", c.szName});
        const CToolRun run = RunTool(INI_TOOL, vArgs);
        EXPECT_EQ(c.nStatus, run.nStatus) << run.strErr;
        for (const std::string& strSaid : c.vSaid)
            EXPECT_TRUE(Holds(run.strOut, strSaid)) << strSaid << "\n" << run.strOut;
    }
    // An entry before the product file's first header goes into the last section of the first.
    WriteFile("\\app\\Orlix.ini", "c=9\r\n[S]\r\n");
    std::vector<std::string> vArgs = product;
    vArgs.insert(vArgs.end(), {"--name", "\\cfg\\comment.ini"});
    const CToolRun into = RunTool(INI_TOOL, vArgs);
    // comment.ini left [S] as its last section, so c=9 has somewhere to go and only gets a
    // warning. In a file loaded on its own, an entry before the first header is an error.
    EXPECT_TRUE(Holds(into.strOut, "\\app\\Orlix.ini:1: warning: \"c=9\" comes before this file's "
                                   "first header: it goes into [S]"))
        << into.strOut;
    // The product file itself failing has nothing to fall back to.
    WriteFile("\\app\\Orlix.ini", "[S]\r\nnot an entry\r\n");
    // No --name is passed here, so the broken product file is the first and only choice.
    const CToolRun run = RunTool(INI_TOOL, product);
    EXPECT_EQ(1, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "it is the product INI file itself")) << run.strOut;
}

TEST_F(OrlixIniTest, BadInputGetsAClearMessage)
{
    MakeDir("\\dir");
    const std::string strHeld = File("held.ini", "[S]\r\na=1\r\n");
    // Status 2 means that no answer was possible, as opposed to 1 for a failed load or a missing
    // key. In "not UTF-8" the stray byte 0xFF is shown as the character U+00FF, bytes C3 BF, so
    // the message itself remains valid UTF-8.
    const struct
    {
        const char* szName;
        std::vector<std::string> vArgs;
        const char* szError;
    } cases[] = {
        {"directory", {Host("\\dir").string()}, ": is a directory"},
        {"missing", {Host("\\none.ini").string()}, ": no such file"},
        {"no file", {}, "give FILE, or FILE SECTION KEY"},
        {"unknown option", {"--nope", strHeld}, "unknown option \"--nope\""},
        {"int and bool", {strHeld, "S", "a", "--int", "--bool"}, "exclude each other"},
        {"bad default", {strHeld, "S", "a", "--int", "--default", "12x"}, "is not a 32-bit number"},
        {"no value", {strHeld, "S", "a", "--default"}, "--default needs a value"},
        {"not UTF-8", {strHeld, "S\xFF", "a"}, "the section \"S\xC3\xBF\" is not UTF-8"},
        {"root without device", {"--root", "/", strHeld}, "--root goes with --device"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const CToolRun run = RunTool(INI_TOOL, c.vArgs);
        EXPECT_EQ(2, run.nStatus);
        EXPECT_TRUE(Holds(run.strErr, c.szError)) << run.strErr;
        // Nothing may go to stdout, or a script that captures it would take an error for a value.
        EXPECT_EQ("", run.strOut);
    }

    // Held open by another process that lets nobody share it: the library cannot open it.
    HANDLE hFile =
        CreateFileW(u"\\held.ini"_w, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Fatal, because without the open handle the run below would simply succeed. The handle is
    // opened by device path and the tool is given the host path, so the sharing rule has to hold
    // across both.
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    const CToolRun held = RunTool(INI_TOOL, {strHeld});
    EXPECT_TRUE(CloseHandle(hFile));
    EXPECT_EQ(2, held.nStatus);
    EXPECT_TRUE(Holds(held.strErr, strHeld + ": cannot be opened: it is held open elsewhere"))
        << held.strErr;
}

TEST_F(OrlixIniTest, ALineOfTenMegabytesIsShownCut)
{
    // Used once as a line that is quoted in an error and once as a value in the listing, since
    // both places have to cut it.
    const std::string strLong(10 * 1024 * 1024, 'x');
    const struct
    {
        const char* szName;
        std::string strBytes;
        int nStatus;
    } cases[] = {{"no equals", "[S]\r\n" + strLong + "\r\n", 1},
                 {"value", "[S]\r\nk=" + strLong + "\r\n", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const CToolRun run = RunTool(INI_TOOL, {File("long.ini", c.strBytes)});
        EXPECT_EQ(c.nStatus, run.nStatus);
        EXPECT_TRUE(Holds(run.strOut, "more)")) << run.strOut.substr(0, 400);
        // The limit is on the whole output, listing, findings and summary together, against an
        // input of over 10 million bytes.
        EXPECT_LT(run.strOut.size(), 4096u);
    }
    // A lookup gives the whole value.
    const CToolRun run = RunTool(INI_TOOL, {File("long.ini", "[S]\r\nk=" + strLong), "S", "k"});
    // This file has no line end after the value, so the check also shows that a last line left
    // open is read in full.
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ(strLong + "\n", run.strOut);
}

// The library reads as many bytes as the low 32 bits of the size say: of a file of 4 GiB and 11
// bytes, the first 11.
TEST_F(OrlixIniTest, AFileOfFourGibibytesOrMoreGetsAFinding)
{
    const std::string strFile = File("big.ini", "[S]\r\na=1\r\n");
    // The text is 10 bytes, so the first 11 are the text and one zero byte, which ends it without
    // failing the load. The 1 must be 64 bits wide before the shift, as shifting a 32-bit one by
    // 32 is undefined.
    std::filesystem::resize_file(strFile, (std::uintmax_t{1} << 32) + 11); // sparse: zeros
    const CToolRun run = RunTool(INI_TOOL, {strFile});
    EXPECT_EQ(0, run.nStatus) << run.strErr;
    EXPECT_TRUE(Holds(run.strOut, strFile +
                                      ":1: warning: the file is 4294967307 bytes, 4 GiB or "
                                      "more: the library takes the low 32 bits of a file's "
                                      "size only, so it reads the first 11 bytes and no more"))
        << run.strOut;
    EXPECT_TRUE(Holds(run.strOut, ": 11 bytes, 1 section, 1 entry: the load succeeds"));
    // Below 4 GiB, no such finding.
    std::filesystem::resize_file(strFile, 11);
    // Cutting the file to 11 bytes leaves exactly the bytes that were read before, so the size
    // alone makes the difference.
    EXPECT_FALSE(Holds(RunTool(INI_TOOL, {strFile}).strOut, "4 GiB"));
}

// The listing of a section takes each entry once: a million of them take a few times what the
// library's own load takes, where walking the section for each entry took a hundred times more.
TEST_F(OrlixIniTest, ASectionOfAMillionEntriesIsShownInAFewTimesTheLoad)
{
    std::string strBytes = "[S]\r\n";
    for (int i = 0; i < 1000000; ++i)
        strBytes += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
    const std::string strFile = File("many.ini", strBytes);
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends before the clock is read, so the load time includes freeing the
        // million entries.
        CIniFile ini;
        ASSERT_TRUE(ini.Init(u"\\many.ini"_w));
    }
    const auto load = std::chrono::steady_clock::now() - start;
    const CToolRun run = RunTool(INI_TOOL, {strFile});
    const auto tool = std::chrono::steady_clock::now() - start - load;
    EXPECT_EQ(0, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "1 section, 1000000 entries: the load succeeds"));
    const auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // The fixed 3000 ms cover starting the process and keep a very short load from making the
    // limit too tight. With a load of 200 ms the limit is 11 s, while a hundred times the load
    // would be 20 s.
    EXPECT_LT(ms(tool), 40 * ms(load) + 3000) << "load " << ms(load) << " ms, tool " << ms(tool);
}

TEST_F(OrlixIniTest, ControlCharactersNeverReachTheTerminal)
{
    // The section is asked for with its raw escape byte, so lookups match the real name and only
    // the output is escaped. Bytes 1B and 07 come out as the texts \x1B and \x07; byte 9B is read
    // through the ANSI code page as the printable U+203A and so appears as its UTF-8 bytes E2 80
    // BA.
    const CToolRun run = RunTool(
        INI_TOOL, {File("esc.ini", "[S\x1B[2J]\r\nk=\x1B]0;title\x07\x9B\r\n"), "S\x1B[2J", "k"});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ("\\x1B]0;title\\x07\xE2\x80\xBA\n", run.strOut);
    const CToolRun shown = RunTool(INI_TOOL, {Host("\\esc.ini").string()});
    // The listing prints names and values by its own route, so it is checked apart from the
    // lookup.
    EXPECT_EQ(std::string::npos, shown.strOut.find('\x1B'));
    EXPECT_TRUE(Holds(shown.strOut, "[S\\x1B[2J]")) << shown.strOut;
}

TEST_F(OrlixIniTest, HelpSaysHowToCallIt)
{
    // Help that was asked for is a success: status 0 and text on stdout, unlike the usage errors,
    // which give 2 and write to stderr.
    const CToolRun run = RunTool(INI_TOOL, {"--help"});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "orlix-ini --product [--root DIR]"));
    EXPECT_TRUE(Holds(run.strOut, "Exit status"));
}
