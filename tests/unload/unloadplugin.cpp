// A library of the product with a worker that steps until the program asks it to end, loaded and
// unloaded by a program that links neither this library nor the ones it builds on.

#include "thread.h"

#include <atomic>

namespace
{
class CStepper final : public CThread
{
  public:
    ~CStepper()
    {
        Done();
    }
    std::atomic<bool>* m_pStop = nullptr;
    std::atomic<int>* m_pSteps = nullptr;

  protected:
    void OnWork() override
    {
        m_pSteps->fetch_add(1);
        if (m_pStop->load())
            DoneAsync();
    }
};

CStepper g_stepper; // torn down at unload, once its worker has ended
} // namespace

// Starts the worker; it ends once *pStop is set, counting its steps in *pSteps.
extern "C" __attribute__((visibility("default"))) bool unload_start(std::atomic<bool>* pStop,
                                                                    std::atomic<int>* pSteps)
{
    g_stepper.m_pStop = pStop;
    g_stepper.m_pSteps = pSteps;
    g_stepper.SetTime(1);
    return g_stepper.Create();
}

extern "C" __attribute__((visibility("default"))) bool unload_running()
{
    return g_stepper.IsCreated();
}
