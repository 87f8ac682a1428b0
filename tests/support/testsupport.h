#pragma once

// Shared fixtures and helpers of the tests. Device paths are given with backslashes, as the device
// writes them; the helpers join them to the test's root on the host without following links.

#include "fwstring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

// A CString of a literal: W(u"Orlix").
CString W(const char16_t* sz);
// Wide text as UTF-8, for messages.
std::string Utf8(const unsigned short* sz);
std::string Utf8(const CString& s);
void PrintTo(const CString& s, std::ostream* pos);

// Each test gets an empty device root of its own, removed at its end.
struct DeviceRootTest : ::testing::Test
{
    void SetUp() override;
    void TearDown() override;

    // The host path of a device path below this test's root.
    std::filesystem::path Host(const std::string& strDevicePath) const;
    void WriteFile(const std::string& strDevicePath, const std::string& strBytes) const;
    std::string ReadFile(const std::string& strDevicePath) const;
    void MakeDir(const std::string& strDevicePath) const;
    bool Exists(const std::string& strDevicePath) const;
    bool IsDir(const std::string& strDevicePath) const;

    std::filesystem::path m_root;
};

// Runs fn in a forked child and returns its exit status (fn's result, 0 to 255), or -1 when the
// child died by a signal. Use it for process-wide state that a test needs fresh. Output of the
// child's gtest assertions does not count in the parent: return a non-zero code instead.
int RunInChild(const std::function<int()>& fn);
