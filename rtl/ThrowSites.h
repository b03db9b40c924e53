#pragma once
// Where each exception object in flight was thrown. Every throw in the process passes through the
// run time's throw routine; this layer wraps it, notes the address of the throw (the return address
// into the throwing code) for the object, and forgets it when the object is destroyed. Reports use
// it to name the module and address an exception was raised at, for any exception class.

#include <cstdint>
#include <exception>

// The address `e` was thrown at, or 0 when it is unknown (an object made without a throw, as by
// std::make_exception_ptr, or more objects in flight than the table holds).
uintptr_t ThrowSiteOf(const std::exception &e);
