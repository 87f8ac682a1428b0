/*
 * Keeps a per-thread observer pointer that a watch sets and clears.
 */
#include "iniobserver.h"

namespace
{
thread_local nmsIniTrace::CObserver* t_pObserver = nullptr;
} // namespace

nmsIniTrace::CWatch::CWatch(CObserver& rObserver) noexcept
{
    t_pObserver = &rObserver;
}

nmsIniTrace::CWatch::~CWatch()
{
    // No earlier observer is restored, so watches cannot nest.
    t_pObserver = nullptr;
}

nmsIniTrace::CObserver* nmsIniTrace::Current() noexcept
{
    return t_pObserver;
}
