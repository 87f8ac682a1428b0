#pragma once

// Storage for one of the library's static objects. It has no constructor or destructor that runs
// by itself: the module frame builds the object at load, in its fixed order, and tears it down at
// unload, so neither depends on the order in which the linker lays out the library's files.

#include <new>
#include <utility>

namespace nmsModule
{
template <class T> class CStaticObject
{
  public:
    constexpr CStaticObject() noexcept = default;
    CStaticObject(const CStaticObject&) = delete;
    CStaticObject& operator=(const CStaticObject&) = delete;

    template <class... TArgs> void Build(TArgs&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<TArgs>(args)...);
        m_bBuilt = true;
    }
    void Destroy() noexcept
    {
        if (m_bBuilt)
        {
            m_bBuilt = false;
            Get().~T();
        }
    }
    // Only between Build and Destroy.
    T& Get() noexcept
    {
        return *std::launder(reinterpret_cast<T*>(m_storage));
    }
    T& operator*() noexcept
    {
        return Get();
    }
    T* operator->() noexcept
    {
        return &Get();
    }

  private:
    alignas(T) unsigned char m_storage[sizeof(T)] = {};
    bool m_bBuilt = false;
};
} // namespace nmsModule
