#pragma once
// Where each exception object in flight was thrown. Every throw in the process passes through the
// run time's throw routine; this layer wraps it, notes the address of the throw (the return address
// into the throwing code) for the object, and forgets it when the object is destroyed. Reports use
// it to name the module and address an exception was raised at, for any exception class. A raise hook
// (the exception dump mode) sees every object as it is thrown, whatever its type.

#include <cstdint>
#include <exception>
#include <typeinfo>

// The address `e` was thrown at, or 0 when it is unknown (an object made without a throw, as by
// std::make_exception_ptr, or more objects in flight than the table holds).
uintptr_t ThrowSiteOf(const std::exception &e);

// Called on the throwing thread with every object as it is thrown (by a throw expression or by
// std::rethrow_exception; not by a bare `throw;`), before any handler runs: the object, its type and
// the throw site. A hook must not let an exception out (one thrown inside it goes
// through the hook again) and may not rely on free memory (a std::bad_alloc is thrown this way too).
using RaiseHook = void (*)(void *object, const std::type_info &type, uintptr_t site);
// Installs `hook` (nullptr for none) and returns the one it replaces, for a hook that chains to it.
RaiseHook SetRaiseHook(RaiseHook hook);
RaiseHook GetRaiseHook();

// The thrown `object` of type `type` as a T (a class), with the pointer adjusted as a handler of T
// would see it; nullptr when a `catch (T &)` would not take it.
template <class T> T *ThrownAs(void *object, const std::type_info &type)
{
    void *adjusted = object;
    return typeid(T).__do_catch(&type, &adjusted, 1) ? static_cast<T *>(adjusted) : nullptr;
}
