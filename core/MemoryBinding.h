// The module's binding of every allocation to the host executable's
// allocation operators.
//
// Four slots, one per operator kind, start unbound. Each binds on its own
// first use to the operator of the same kind that the host's main
// executable exports; the module's operators (core/module/) call what is
// bound. While a slot is unbound every use looks the operator up again;
// when that fails it writes the operator's message to standard error, and
// the module's operators then yield null for an allocation and free nothing
// for a deallocation. Nothing here throws.
#pragma once

#include <cstddef>

#include "platform/HostOperators.h"

namespace memory_binding {

typedef void* (*AllocateFunction)(size_t size);
typedef void (*FreeFunction)(void* block);

// Finds the host's operator of a kind, or null.
typedef void* (*LookupFunction)(HostOperatorKind kind);

// The bound operator of each kind, binding it now when still unbound. Null
// (after the message went to standard error) when it cannot be bound. The
// module's operators call the result themselves, so that the host sees the
// call come from inside the module.
AllocateFunction BoundNew() noexcept;
FreeFunction BoundDelete() noexcept;
AllocateFunction BoundNewArray() noexcept;
FreeFunction BoundDeleteArray() noexcept;

// Tests only: empties all four slots and replaces the lookup (null: the
// platform's PlatformFindHostOperator).
void ResetForTesting(LookupFunction replacement) noexcept;

}  // namespace memory_binding
