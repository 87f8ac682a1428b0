/*
 * Defines the two registries and their lock as constant-initialized objects, which need no
 * start-up code of their own; the Build and Destroy functions decide when the contents of each
 * begin and end.
 */
#include "timerregistry.h"

constinit nmsModule::CStaticObject<nmsTimer::CStatRegistry> nmsTimer::g_statRegistry;
constinit nmsModule::CStaticObject<nmsTimer::CThreadRegistry> nmsTimer::g_threadRegistry;
constinit nmsModule::CStaticObject<CCriticalSection> nmsTimer::g_csRegistry;

void nmsTimer::BuildStatRegistry()
{
    g_statRegistry.Build();
}

void nmsTimer::DestroyStatRegistry()
{
    g_statRegistry.Destroy();
}

void nmsTimer::BuildThreadRegistry()
{
    g_threadRegistry.Build();
}

void nmsTimer::DestroyThreadRegistry()
{
    g_threadRegistry.Destroy();
}

void nmsTimer::BuildRegistryLock()
{
    g_csRegistry.Build();
}

void nmsTimer::DestroyRegistryLock()
{
    g_csRegistry.Destroy();
}
