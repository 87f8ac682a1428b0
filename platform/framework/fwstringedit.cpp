// CString's searching and editing members. Each builds its result in a string of its own and only
// then takes it over, so that running out of memory leaves the string as it was.

#include "fwstring.h"

#include <climits>
#include <utility>
#include <vector>

namespace
{
bool IsBlank(unsigned short u)
{
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// A null set holds nothing, so with one FindOneOf gives -1, SpanIncluding gives an empty string,
// SpanExcluding gives the whole text and the set form of Trim removes nothing. The zero that ends
// the set is never compared, so a zero unit is in no set.
bool IsInSet(unsigned short u, const unsigned short* szSet)
{
    if (!szSet)
        return false;
    for (; *szSet; ++szSet)
        if (*szSet == u)
            return true;
    return false;
}

const unsigned short* Units(const CString& s)
{
    return static_cast<const unsigned short*>(s);
}

// nLength itself is a valid result: it is the position after the last unit, where Insert appends
// and Delete finds nothing to remove.
int ClampIndex(int nIndex, int nLength)
{
    return nIndex < 0 ? 0 : (nIndex > nLength ? nLength : nIndex);
}

// The string of the units kept by bKeep, or the string itself when all are kept; the count of
// units dropped into *pnDropped.
template <class TKeep> CString Filter(const CString& s, TKeep bKeep, int* pnDropped)
{
    const unsigned short* p = Units(s);
    const int nLength = s.GetLength();
    std::vector<unsigned short> vKept;
    vKept.reserve(static_cast<std::size_t>(nLength));
    for (int i = 0; i < nLength; ++i)
        if (bKeep(p[i]))
            vKept.push_back(p[i]);
    *pnDropped = nLength - static_cast<int>(vKept.size());
    // Returning s itself avoids building a second text when nothing was dropped; an empty s also
    // leaves here.
    if (*pnDropped == 0)
        return s;
    return CString(vKept.data(), static_cast<int>(vKept.size()));
}
} // namespace

// Delegating to CString() first gives the object a valid empty block, which the assignment below
// needs and which is released properly if the vector or the new text throws.
CString::CString(unsigned short ch, int nRepeat) : CString()
{
    if (nRepeat <= 0)
        return;
    const std::vector<unsigned short> vUnits(static_cast<std::size_t>(nRepeat), ch);
    *this = CString(vUnits.data(), nRepeat);
}

// Tries each start in turn and compares unit by unit. In "abcab", "ab" sought from 1 fails at 1
// and 2 and is found at 3. An empty szSub matches at once, even at nStart == GetLength().
int CString::Find(const unsigned short* szSub, int nStart) const noexcept
{
    const int nLength = GetLength();
    if (!szSub || nStart > nLength)
        return -1;
    if (nStart < 0)
        nStart = 0;
    const int nSub = static_cast<int>(nmsWide::Length(szSub));
    const unsigned short* p = Units(*this);
    for (int i = nStart; i + nSub <= nLength; ++i)
    {
        int j = 0;
        while (j < nSub && p[i + j] == szSub[j])
            ++j;
        if (j == nSub)
            return i;
    }
    return -1;
}

int CString::FindOneOf(const unsigned short* szSet) const noexcept
{
    const unsigned short* p = Units(*this);
    for (int i = 0; i < GetLength(); ++i)
        if (IsInSet(p[i], szSet))
            return i;
    return -1;
}

CString CString::SpanIncluding(const unsigned short* szSet) const
{
    const unsigned short* p = Units(*this);
    int n = 0;
    while (n < GetLength() && IsInSet(p[n], szSet))
        ++n;
    return Left(n);
}

CString CString::SpanExcluding(const unsigned short* szSet) const
{
    const unsigned short* p = Units(*this);
    int n = 0;
    while (n < GetLength() && !IsInSet(p[n], szSet))
        ++n;
    return Left(n);
}

int CString::Replace(unsigned short chOld, unsigned short chNew)
{
    int nCount = 0;
    const unsigned short* p = Units(*this);
    for (int i = 0; i < GetLength(); ++i)
        nCount += p[i] == chOld ? 1 : 0;
    // Equal units still report how many were found, but no new text is made.
    if (nCount == 0 || chOld == chNew)
        return nCount;
    CString sNew(p, GetLength());
    unsigned short* q = sNew.GetBuffer(0);
    for (int i = 0; i < GetLength(); ++i)
        if (q[i] == chOld)
            q[i] = chNew;
    // The count is given because -1 would end the text at the first zero, which may be chNew or a
    // unit already in the text.
    sNew.ReleaseBuffer(GetLength());
    *this = std::move(sNew);
    return nCount;
}

// Copies the stretch before each match, then szNew, and goes on searching behind the match in the
// unchanged original. Replacing "aa" by "b" in "aaa" matches at 0, resumes at 2 where too little
// is left, and gives "ba" with a count of 1. As this string changes only at the end, szOld and
// szNew may point into its own text.
int CString::Replace(const unsigned short* szOld, const unsigned short* szNew)
{
    const int nOld = static_cast<int>(nmsWide::Length(szOld));
    if (nOld == 0)
        return 0;
    const int nNew = static_cast<int>(nmsWide::Length(szNew));
    int nCount = 0;
    CString sNew;
    int nFrom = 0;
    for (int nAt = Find(szOld); nAt >= 0; nAt = Find(szOld, nAt + nOld))
    {
        sNew += Mid(nFrom, nAt - nFrom);
        sNew += CString(szNew, nNew);
        nFrom = nAt + nOld;
        ++nCount;
    }
    if (nCount == 0)
        return 0;
    sNew += Mid(nFrom);
    *this = std::move(sNew);
    return nCount;
}

int CString::Remove(unsigned short ch)
{
    int nDropped = 0;
    CString sNew = Filter(
        *this, [ch](unsigned short u) { return u != ch; }, &nDropped);
    *this = std::move(sNew);
    return nDropped;
}

int CString::Insert(int nIndex, unsigned short ch)
{
    return Insert(nIndex, CString(ch, 1));
}

// sz may point into this string's own text, since that text stays in place until the result is
// complete. Null or empty sz changes nothing and returns the current length.
int CString::Insert(int nIndex, const unsigned short* sz)
{
    if (nmsWide::Length(sz) == 0)
        return GetLength();
    nIndex = ClampIndex(nIndex, GetLength());
    CString sNew = Left(nIndex);
    sNew += sz;
    sNew += Mid(nIndex);
    *this = std::move(sNew);
    return GetLength();
}

int CString::Delete(int nIndex, int nCount)
{
    nIndex = ClampIndex(nIndex, GetLength());
    if (nCount <= 0 || nIndex == GetLength())
        return GetLength();
    // Compared by subtraction, since nIndex + nCount could overflow for a huge nCount. Deleting 10
    // units at 4 from "abcdef" cuts the count to 2 and leaves "abcd".
    if (nCount > GetLength() - nIndex)
        nCount = GetLength() - nIndex;
    CString sNew = Left(nIndex) + Mid(nIndex + nCount);
    *this = std::move(sNew);
    return GetLength();
}

namespace
{
// Narrows the range nFirst .. nEnd - 1 from the chosen ends and assigns only if it shrank, so an
// untouched string keeps its block. For two spaces, "ab" and one space, the range becomes 2 .. 3
// and Mid(2, 2) gives "ab".
template <class TMatch> void TrimEnds(CString& s, TMatch bMatch, bool bLeft, bool bRight)
{
    const unsigned short* p = static_cast<const unsigned short*>(s);
    int nFirst = 0;
    int nEnd = s.GetLength();
    if (bLeft)
        while (nFirst < nEnd && bMatch(p[nFirst]))
            ++nFirst;
    // Stopping at nFirst matters when every unit matches: the left loop has then reached nEnd, and
    // the result is empty.
    if (bRight)
        while (nEnd > nFirst && bMatch(p[nEnd - 1]))
            --nEnd;
    if (nFirst > 0 || nEnd < s.GetLength())
        s = s.Mid(nFirst, nEnd - nFirst);
}
} // namespace

CString& CString::Trim()
{
    TrimEnds(*this, IsBlank, true, true);
    return *this;
}

CString& CString::Trim(unsigned short chTarget)
{
    TrimEnds(
        *this, [chTarget](unsigned short u) { return u == chTarget; }, true, true);
    return *this;
}

CString& CString::Trim(const unsigned short* szTargets)
{
    TrimEnds(
        *this, [szTargets](unsigned short u) { return IsInSet(u, szTargets); }, true, true);
    return *this;
}

CString& CString::TrimLeft()
{
    TrimEnds(*this, IsBlank, true, false);
    return *this;
}

CString& CString::TrimLeft(unsigned short chTarget)
{
    TrimEnds(
        *this, [chTarget](unsigned short u) { return u == chTarget; }, true, false);
    return *this;
}

CString& CString::TrimLeft(const unsigned short* szTargets)
{
    TrimEnds(
        *this, [szTargets](unsigned short u) { return IsInSet(u, szTargets); }, true, false);
    return *this;
}

CString& CString::TrimRight()
{
    TrimEnds(*this, IsBlank, false, true);
    return *this;
}

CString& CString::TrimRight(unsigned short chTarget)
{
    TrimEnds(
        *this, [chTarget](unsigned short u) { return u == chTarget; }, false, true);
    return *this;
}

CString& CString::TrimRight(const unsigned short* szTargets)
{
    TrimEnds(
        *this, [szTargets](unsigned short u) { return IsInSet(u, szTargets); }, false, true);
    return *this;
}

CString& CString::MakeUpper()
{
    const int nLength = GetLength();
    if (nLength > 0)
    {
        // Works in place rather than on a second string: GetBuffer unshares the text, so other
        // copies keep their case, and it does any allocating before the first unit changes.
        unsigned short* p = GetBuffer(nLength);
        (void)CharUpperBuffW(p, static_cast<DWORD>(nLength));
        // The explicit length keeps text that lies behind an embedded zero.
        ReleaseBuffer(nLength);
    }
    return *this;
}

CString& CString::MakeLower()
{
    const int nLength = GetLength();
    if (nLength > 0)
    {
        unsigned short* p = GetBuffer(nLength);
        (void)CharLowerBuffW(p, static_cast<DWORD>(nLength));
        ReleaseBuffer(nLength);
    }
    return *this;
}

CString& CString::MakeReverse()
{
    const int nLength = GetLength();
    if (nLength > 1)
    {
        unsigned short* p = GetBuffer(nLength);
        // The indexes meet in the middle, so the middle unit of an odd length stays where it is.
        for (int i = 0, j = nLength - 1; i < j; ++i, --j)
            std::swap(p[i], p[j]);
        ReleaseBuffer(nLength);
    }
    return *this;
}

nmsWide::TUnit* CString::GetBufferSetLength(int nNewLength)
{
    if (nNewLength < 0)
        nNewLength = 0;
    // GetBuffer zeroes the units past the text, so the new ones read as zeros
    (void)GetBuffer(nNewLength);
    // ReleaseBuffer clamps its count to the buffer, so the buffer must already have been enlarged
    // for the new length to take effect.
    ReleaseBuffer(nNewLength);
    // Takes the buffer out again, because the release above ended the first loan; the caller may
    // write through this pointer and then calls ReleaseBuffer.
    return GetBuffer(nNewLength);
}
