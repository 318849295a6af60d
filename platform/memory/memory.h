#pragma once
// The memory manager: pointers and relocatable blocks ("handles") over malloc. A handle is a real
// double indirection: it points at a master pointer that follows its block when the block is
// resized, so code that keeps the handle (never *h) across a resize stays correct.
//
// Sizes are checked before anything is allocated: a negative size is paramErr, a size above
// kMaxBlockSize is memFullErr; MemError() reports the result of the last call.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

#include <type_traits>
#include <utility>

constexpr Size kMaxBlockSize = 0x40000000; // 1 GiB: nothing the program keeps is larger.

OSErr MemError();

Ptr NewPtr(Size size);
Ptr NewPtrClear(Size size);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
Handle NewEmptyHandle();
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size size); // Keeps the contents up to the smaller size; new bytes are zero.
void EmptyHandle(Handle h);
void HLock(Handle h);
void HUnlock(Handle h);
OSErr HandToHand(Handle* h);
OSErr PtrToHand(void const* src, Handle* dst, Size size);
OSErr PtrAndHand(void const* src, Handle dst, Size size);
OSErr HandAndHand(Handle src, Handle dst);
void BlockMove(void const* src, void* dst, Size size);
void BlockMoveData(void const* src, void* dst, Size size);

// The memory the system can still give us, capped at 2^31 - 1. Tests may pin the figure.
long FreeMem();

namespace platform {

// Pins what FreeMem reports (tests of the low-memory warning); a negative value unpins it.
void SetFreeMemOverride(long bytes);
// True when h was made by NewHandle and not yet disposed (checks a tag; never dereferences junk
// beyond the master record).
bool IsValidHandle(Handle h);

// Owns a handle; disposes it unless release() hands it over.
template<typename T = char>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T** h)
        : m_handle(h)
    {
    }
    explicit UniqueHandle(Handle h)
        requires(!std::is_same_v<T, char>)
        : m_handle(reinterpret_cast<T**>(h))
    {
    }
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle const&) = delete;
    UniqueHandle& operator=(UniqueHandle const&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    void reset(T** h = nullptr)
    {
        if (m_handle)
            DisposeHandle(reinterpret_cast<Handle>(m_handle));
        m_handle = h;
    }
    T** get() const { return m_handle; }
    Handle handle() const { return reinterpret_cast<Handle>(m_handle); }
    T** release() { return std::exchange(m_handle, nullptr); }
    T* operator->() const { return *m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    T** m_handle { nullptr };
};

// Owns a pointer block made by NewPtr.
class UniquePtr {
public:
    UniquePtr() = default;
    explicit UniquePtr(Ptr p)
        : m_ptr(p)
    {
    }
    ~UniquePtr() { reset(); }
    UniquePtr(UniquePtr const&) = delete;
    UniquePtr& operator=(UniquePtr const&) = delete;
    UniquePtr(UniquePtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    UniquePtr& operator=(UniquePtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    void reset(Ptr p = nullptr)
    {
        if (m_ptr)
            DisposePtr(m_ptr);
        m_ptr = p;
    }
    Ptr get() const { return m_ptr; }
    Ptr release() { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    Ptr m_ptr { nullptr };
};

}
