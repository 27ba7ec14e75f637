// What the MSVC-ABI host has instead of a C runtime: output lines, a
// failure that ends the process, the global allocation operators on a
// private heap with a record of every block, and the checks the host makes
// on what the plug-in hands it.
#pragma once

#include "Kernel32.h"

// One output line, built piece by piece and written with WriteFile.
class Line {
 public:
  explicit Line(const char* text = "");
  Line& Text(const char* text);
  Line& Dec(unsigned int value);
  Line& Hex(unsigned int value);
  const char* Chars();  // the text so far, zero-terminated
  void Print();

 private:
  char buffer_[512];
  unsigned int length_ = 0;
};

void Ok(const char* what);
// Print "FAIL  " and what failed, and end the process with exit status 1.
[[noreturn]] void Fail(const char* what);
[[noreturn]] void Fail(Line& line);

// Block kinds: what operator gave a block.
enum BlockKind : unsigned char { kSingleBlock = 1, kArrayBlock = 2 };

struct AllocationCounts {
  unsigned int allocations[3];    // by kind
  unsigned int deallocations[3];  // by kind
  unsigned int live;
  unsigned int wrongKind;      // freed through the other form
  unsigned int unknown;        // freed but never handed out (or twice)
  unsigned int outsideCaller;  // operator called from outside the plug-in
  unsigned int exhausted;      // the private heap said no
};
const AllocationCounts& Allocations();

// Sets the address range of the loaded plug-in image: operator calls must
// come from inside it.
void SetPluginImage(Module module);
bool InPluginImage(const void* address);

// Is [p, p + bytes) inside a block the operators handed out and that is
// still live?
bool InLiveBlock(const void* p, unsigned int bytes);
// May the plug-in hand this as an out pointer of `bytes`: on this thread's
// stack or in a live block?
bool Writable(const void* p, unsigned int bytes);
// A zero-terminated text of printable ASCII, at most 255 bytes, inside the
// plug-in image or a live block. Null is not a text.
bool IsText(const char* text);
bool SameText(const char* a, const char* b);

// The stack pointer, read around every call into the plug-in: a callee of
// another calling convention or a wrong slot leaves it moved.
inline unsigned int StackPointer() {
  unsigned int esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp)::"memory");
  return esp;
}
void CheckStack(const char* call, unsigned int before, unsigned int after);

#define STACK_CHECKED(call, expression)          \
  ([&]() {                                       \
    const unsigned int before_ = StackPointer(); \
    auto result_ = (expression);                 \
    const unsigned int after_ = StackPointer();  \
    CheckStack(call, before_, after_);           \
    return result_;                              \
  }())
