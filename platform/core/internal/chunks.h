#pragma once

// The chunks that the framework's arenas carve from: CRecordArena's records and CStringStore's
// strings. One source, and one policy for each of the two owners, side by side.

#include <cstddef>

namespace nmsChunks
{
enum class EOwner
{
    Records, // CRecordArena
    Strings, // CStringStore
};

// An owner's chunks grow from nFirstBytes by doubling, so that a small owner wastes little, and
// stay at nLastBytes from then on; a request larger than nLargestCarvedBytes is a block of its own,
// so that one long text or record never leaves most of a chunk unused. Up to nKeptBytes of chunks
// of the last size that come back are kept, for every owner of the kind, and taken again before
// the allocator is asked: a program that loads a file, drops it and loads the next then finds the
// pages of the last one instead of fresh ones.
struct CPolicy
{
    std::size_t nFirstBytes;
    std::size_t nLastBytes;
    std::size_t nLargestCarvedBytes;
    std::size_t nKeptBytes;
};

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// PERFORMANCE.md: arena chunks, kept string chunks.
inline constexpr CPolicy kPolicies[] = {
    // first     last        largest carved  kept
    {4 * kKiB, 16 * kKiB, 4 * kKiB, 0},        // EOwner::Records
    {4 * kKiB, 64 * kKiB, 1 * kKiB, 4 * kMiB}, // EOwner::Strings
};

constexpr const CPolicy& PolicyOf(EOwner eOwner) noexcept
{
    return kPolicies[static_cast<int>(eOwner)];
}

// The size of the chunk that an owner makes after nMade others.
constexpr std::size_t ChunkBytes(EOwner eOwner, int nMade) noexcept
{
    std::size_t nBytes = PolicyOf(eOwner).nFirstBytes;
    for (int i = 0; i < nMade && nBytes < PolicyOf(eOwner).nLastBytes; ++i)
        nBytes *= 2;
    return nBytes;
}

// A chunk of nBytes aligned for any type, or null when memory runs out: one that was kept, else
// one from AfxAlloc, which the tests' allocation faults reach. Any thread.
void* Take(EOwner eOwner, std::size_t nBytes) noexcept;
// Gives back a chunk of nBytes that Take gave for the same owner. Any thread.
void Give(EOwner eOwner, void* pChunk, std::size_t nBytes) noexcept;
} // namespace nmsChunks
