#include "services.h"

#include <type_traits>

// constinit: ready before any static object of any library is built.
constinit CServices g_services = {
#define ORLIX_SERVICE_ENTRY(result, name, field, params, args, ...) &nmsDefault::name,
    ORLIX_SERVICES(ORLIX_SERVICE_ENTRY)
#undef ORLIX_SERVICE_ENTRY
};

// Each face function passes its call to the table's entry. The check keeps a row and its face
// declaration in coresys.h alike, which would otherwise define a new overload here.
// The check does not follow a call through the table: the lock faces take and leave a section
// as their declarations say, in the service behind them.
#define ORLIX_SERVICE_FORWARDER(result, name, field, params, args, ...)                            \
    static_assert(std::is_same_v<decltype(&::name), decltype(CServices::field)>);                  \
    result name params ORLIX_NO_THREAD_SAFETY_ANALYSIS                                             \
    {                                                                                              \
        return g_services.field args;                                                              \
    }
ORLIX_CORE_SERVICES(ORLIX_SERVICE_FORWARDER)
#undef ORLIX_SERVICE_FORWARDER

namespace
{
// Initial-exec: set around every service call, so it is reached without a call into the loader
// (PERFORMANCE.md: initial-exec TLS).
// The library's few thread-local bytes then take static room, which the loader keeps for this
// also when the library comes with a dlopen.
[[gnu::tls_model("initial-exec")]] thread_local DWORD t_dwLastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError()
{
    return t_dwLastError;
}

void SetLastError(DWORD dwError)
{
    t_dwLastError = dwError;
}
