#pragma once

// No service throws: one that runs out of memory gives its failure result, and GetLastError then
// gives ERROR_NOT_ENOUGH_MEMORY.

#include "coresys.h"

#include <new>

namespace nmsNoMemory
{
// fn's result, or failure when fn runs out of memory.
template <class TResult, class TFn> TResult CallOrFail(TResult failure, TFn fn) noexcept
{
    try
    {
        return fn();
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}
} // namespace nmsNoMemory
