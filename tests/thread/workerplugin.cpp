// A library of the product that starts a worker while it is being loaded, as a static object's
// constructor may: the loader holds its own lock then, which the new thread needs to begin.

#include "thread.h"

#include <atomic>

namespace
{
class CTicker final : public CThread
{
  public:
    ~CTicker()
    {
        Done();
    }
    std::atomic<int> m_nSteps{0};

  protected:
    void OnWork() override
    {
        ++m_nSteps;
    }
};

CTicker* const g_pTicker = [] {
    auto* pTicker = new CTicker;
    pTicker->SetTime(1);
    (void)pTicker->Create();
    return pTicker;
}();
} // namespace

extern "C" __attribute__((visibility("default"))) int plugin_steps()
{
    return g_pTicker->m_nSteps;
}

extern "C" __attribute__((visibility("default"))) void plugin_stop()
{
    delete g_pTicker;
}
