// Finds the allocation operators that the host's main executable exports.
#pragma once

enum HostOperatorKind {
  kHostOperatorNew = 0,     // single-object allocation (size) -> block
  kHostOperatorDelete,      // single-object deallocation (block)
  kHostOperatorNewArray,    // array allocation (size) -> block
  kHostOperatorDeleteArray  // array deallocation (block)
};

// The main executable's exported operator of that kind, or null when the
// executable exports none. An operator of the same name that another module
// defines (the C++ runtime's own) is never returned. Allocates nothing
// through operator new, so it may run inside the plug-in's operators.
void* PlatformFindHostOperator(HostOperatorKind kind) noexcept;

// The name looked up for an operator kind on this platform.
const char* PlatformHostOperatorName(HostOperatorKind kind) noexcept;
