#include "rtl/ThrowSites.h"

// No header that declares the run time's throw routine may be included here: it is defined below.
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#define VELCREST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELCREST_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELCREST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

// One object in flight. A throw claims a free slot by setting `object`; the object's destruction
// frees it again. Nothing is allocated: a throw of std::bad_alloc must not need memory.
struct Slot
{
    std::atomic<void *> object{nullptr};
    void *site = nullptr;
    void (*destroy)(void *) = nullptr;
};

constexpr int kSlots = 256;
Slot g_slots[kSlots];

std::atomic<RaiseHook> g_raiseHook{nullptr};

Slot *slotOf(const void *object)
{
    if (!object)
        return nullptr;
    for (Slot &slot : g_slots)
        if (slot.object.load(std::memory_order_acquire) == object)
            return &slot;
    return nullptr;
}

// Takes the place of the object's own destructor: frees the slot, then runs the destructor.
void releaseAndDestroy(void *object)
{
    void (*destroy)(void *) = nullptr;
    if (Slot *slot = slotOf(object)) {
        destroy = slot->destroy;
        slot->site = nullptr;
        slot->destroy = nullptr;
        slot->object.store(nullptr, std::memory_order_release);
    }
    if (destroy)
        destroy(object);
}

} // namespace

uintptr_t ThrowSiteOf(const std::exception &e)
{
    // The thrown object is the complete object.
    const Slot *slot = slotOf(dynamic_cast<const void *>(&e));
    return slot ? reinterpret_cast<uintptr_t>(slot->site) : 0;
}

RaiseHook SetRaiseHook(RaiseHook hook)
{
    return g_raiseHook.exchange(hook, std::memory_order_acq_rel);
}

RaiseHook GetRaiseHook()
{
    return g_raiseHook.load(std::memory_order_acquire);
}

extern "C" [[noreturn]] void __cxa_throw(void *object, std::type_info *type, void (*destroy)(void *))
{
    using Throw = void (*)(void *, std::type_info *, void (*)(void *));
    static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!next)
        std::abort();
    void *site = __builtin_return_address(0);
    for (Slot &slot : g_slots) {
        void *expected = nullptr;
        if (slot.object.load(std::memory_order_relaxed) == nullptr &&
            slot.object.compare_exchange_strong(expected, object, std::memory_order_acq_rel)) {
            slot.site = site;
            slot.destroy = destroy;
            destroy = &releaseAndDestroy;
            break;
        }
    }
    if (const RaiseHook hook = g_raiseHook.load(std::memory_order_acquire))
        hook(object, *type, reinterpret_cast<uintptr_t>(site));
#ifdef VELCREST_ADDRESS_SANITIZER
    // What the sanitizer's own wrapper of this routine does, which this one may take the place of.
    __asan_handle_no_return();
#endif
    next(object, type, destroy);
    __builtin_unreachable();
}

// A raise of an object held by an exception pointer (the error of another thread raised again) takes
// this way instead of the throw routine: the raise hook sees it too. The object keeps the throw site
// of its first throw.
void std::rethrow_exception(std::exception_ptr error) // declared noreturn by <exception>
{
    using Rethrow = void (*)(std::exception_ptr);
    static const Rethrow next = reinterpret_cast<Rethrow>(
        dlsym(RTLD_NEXT, "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE"));
    if (!next)
        std::abort();
    const std::type_info *type = error.__cxa_exception_type();
    if (const RaiseHook hook = g_raiseHook.load(std::memory_order_acquire); hook && type)
        hook(error._M_exception_object, *type, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    next(std::move(error));
    __builtin_unreachable();
}
