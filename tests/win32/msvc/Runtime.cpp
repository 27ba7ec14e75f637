/*
 * Supplies what the host lacks without a C runtime and keeps account of the plug-in's memory use.
 * Messages are built in a fixed buffer and written straight to standard output, and a failed check
 * ends the process with exit code 1. The four global operators share one private heap, and blocks
 * they hand out are recorded in a hash table that the frees and the pointer checks consult.
 * SetPluginImage has to run once the plug-in is loaded, because callers and static texts are
 * judged against the address range it stores.
 */
#include "Runtime.h"

// The compiler may emit calls to these for copies and zeroing; there is no C
// runtime to provide them. Floating point in a program needs _fltused.
extern "C" {
int _fltused = 0;

void* memset(void* target, int value, Size bytes) {
  unsigned char* p = static_cast<unsigned char*>(target);
  for (Size i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value);
  return target;
}

void* memcpy(void* target, const void* source, Size bytes) {
  unsigned char* p = static_cast<unsigned char*>(target);
  const unsigned char* q = static_cast<const unsigned char*>(source);
  for (Size i = 0; i < bytes; ++i) p[i] = q[i];
  return target;
}

int __cdecl _purecall() {
  Fail("a pure virtual function was called");
}
}

// ---- Output ----------------------------------------------------------------

Line::Line(const char* text) {
  Text(text);
}

// Text that does not fit is dropped silently. The bytes kept free at the end let Print add its
// newline and Chars its terminator without a check of their own.
Line& Line::Text(const char* text) {
  while (text && *text && length_ < sizeof buffer_ - 2) buffer_[length_++] = *text++;
  return *this;
}

// Digits come out lowest first, so 306 is stored as 6, 0, 3 and then copied backwards. Zero still
// gives one digit because the loop tests at its end.
Line& Line::Dec(unsigned int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && length_ < sizeof buffer_ - 2) buffer_[length_++] = digits[--n];
  return *this;
}

// Always eight digits, leading zeros included: 306 becomes 0x00000132.
Line& Line::Hex(unsigned int value) {
  Text("0x");
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned int digit = (value >> shift) & 0xF;
    if (length_ < sizeof buffer_ - 2)
      buffer_[length_++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  return *this;
}

const char* Line::Chars() {
  // The length stays as it is, so text appended later overwrites the terminator.
  buffer_[length_] = 0;
  return buffer_;
}

void Line::Print() {
  buffer_[length_++] = '\n';
  unsigned int written = 0;
  WriteFile(GetStdHandle(kStdOutputHandle), buffer_, length_, &written, nullptr);
  length_ = 0;
}

void Ok(const char* what) {
  Line("ok    ").Text(what).Print();
}

// Does not return, so code after a failed check can rely on the condition it tested.
void Fail(const char* what) {
  Line("FAIL  ").Text(what).Print();
  ExitProcess(1);
  for (;;) {
  }
}

void Fail(Line& line) {
  Line("FAIL  ").Text(line.Chars()).Print();
  ExitProcess(1);
  for (;;) {
  }
}

void CheckStack(const char* call, unsigned int before, unsigned int after) {
  if (before == after) return;
  Line line("FAIL  ");
  line.Text(call).Text(": the stack pointer moved by ");
  if (after > before) {
    line.Dec(after - before).Text(" bytes up");
  } else {
    line.Dec(before - after).Text(" bytes down");
  }
  line.Text(" across the call (not __stdcall, or the wrong slot)").Print();
  ExitProcess(1);
  for (;;) {
  }
}

// ---- The private heap and its record ---------------------------------------

namespace {

struct Block {
  const unsigned char* start;  // null: free; kTombstone: removed
  unsigned int size;
  BlockKind kind;
};

const unsigned char* const kTombstone = reinterpret_cast<const unsigned char*>(1);
constexpr unsigned int kSlots = 1u << 15;  // far above what one run keeps live
Block blocks[kSlots];
AllocationCounts counts;
Handle heap = nullptr;
const unsigned char* imageStart = nullptr;
const unsigned char* imageEnd = nullptr;

// The product is taken before the second shift, which keeps its top 15 bits: an index from 0 to
// 32767. The 17 is 32 minus 15 and has to change together with kSlots.
unsigned int SlotOf(const void* p) {
  return (reinterpret_cast<unsigned int>(p) >> 3) * 2654435761u >> 17;
}

Block* Find(const void* p) {
  for (unsigned int i = SlotOf(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    if (blocks[i].start == p) return &blocks[i];
    // A free slot ends the probe, since Remember would have used it; a tombstone is stepped over.
    if (!blocks[i].start) return nullptr;
  }
  return nullptr;
}

void Remember(const unsigned char* p, unsigned int size, BlockKind kind) {
  for (unsigned int i = SlotOf(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    if (!blocks[i].start || blocks[i].start == kTombstone) {
      blocks[i] = Block{p, size, kind};
      return;
    }
  }
  Fail("the host's record of live blocks is full");
}

void* Allocate(Size size, BlockKind kind, const void* caller) {
  // Before SetPluginImage has run, this counts every caller as outside.
  if (!InPluginImage(caller)) ++counts.outsideCaller;
  if (!heap) heap = HeapCreate(0, 0, 0);
  // A zero-size request still gets a block of its own.
  void* p = heap ? HeapAlloc(heap, 0, size ? size : 1) : nullptr;
  if (!p) {
    ++counts.exhausted;
    return nullptr;
  }
  Remember(static_cast<const unsigned char*>(p), size ? size : 1, kind);
  ++counts.allocations[kind];
  ++counts.live;
  return p;
}

void Deallocate(void* p, BlockKind kind, const void* caller) {
  if (!InPluginImage(caller)) ++counts.outsideCaller;
  if (!p) return;
  Block* block = Find(p);
  if (!block) {
    ++counts.unknown;
    return;  // not ours: leave it alone rather than corrupt the heap
  }
  // A block of the wrong kind is still freed, and counted under the operator that received it, so
  // live can reach 0 while wrongKind does not.
  if (block->kind != kind) ++counts.wrongKind;
  // Clearing the slot to null would cut probe paths: if A sits in slot 5 and B, with the same
  // hash, in slot 6, B could no longer be found after A was freed. The entry is retired before
  // HeapFree can make the address available again.
  block->start = kTombstone;
  ++counts.deallocations[kind];
  --counts.live;
  HeapFree(heap, 0, p);
}

}  // namespace

const AllocationCounts& Allocations() {
  return counts;
}

// The four operators of a 32-bit MSVC program; with this compiler their
// names are ??2@YAPAXI@Z, ??3@YAXPAX@Z, ??_U@YAPAXI@Z and ??_V@YAXPAX@Z, and
// the linker exports them (/EXPORT) for the plug-in to find.
void* operator new(Size size) {
  // The return address has to be read in the operator itself; inside Allocate it would point into
  // the host.
  return Allocate(size, kSingleBlock, __builtin_return_address(0));
}
void* operator new[](Size size) {
  return Allocate(size, kArrayBlock, __builtin_return_address(0));
}
void operator delete(void* p) noexcept {
  Deallocate(p, kSingleBlock, __builtin_return_address(0));
}
void operator delete[](void* p) noexcept {
  Deallocate(p, kArrayBlock, __builtin_return_address(0));
}

// ---- Checks on what the plug-in hands over ---------------------------------

void SetPluginImage(Module module) {
  // IMAGE_DOS_HEADER.e_lfanew, then IMAGE_NT_HEADERS32.OptionalHeader.SizeOfImage.
  const unsigned char* base = static_cast<const unsigned char*>(module);
  const unsigned int ntOffset = *reinterpret_cast<const unsigned int*>(base + 0x3C);
  // 0x50 is 80: 4 bytes of signature, 20 of file header and 56 into the optional header.
  const unsigned int sizeOfImage = *reinterpret_cast<const unsigned int*>(base + ntOffset + 0x50);
  imageStart = base;
  imageEnd = base + sizeOfImage;
}

bool InPluginImage(const void* address) {
  const unsigned char* p = static_cast<const unsigned char*>(address);
  return imageStart && p >= imageStart && p < imageEnd;
}

namespace {

// The live block holding [p, p + bytes), or null.
const Block* BlockHolding(const void* address, unsigned int bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(address);
  // A full scan, because an address inside a block does not hash to the slot of its start.
  for (const Block& block : blocks) {
    if (!block.start || block.start == kTombstone) continue;
    if (p >= block.start && p + bytes <= block.start + block.size) return &block;
  }
  return nullptr;
}

}  // namespace

bool InLiveBlock(const void* p, unsigned int bytes) {
  return BlockHolding(p, bytes) != nullptr;
}

bool Writable(const void* address, unsigned int bytes) {
  unsigned int stackBase, stackLimit;  // NT_TIB.StackBase and StackLimit
  __asm__ volatile("movl %%fs:4, %0" : "=r"(stackBase));
  __asm__ volatile("movl %%fs:8, %0" : "=r"(stackLimit));
  const unsigned int p = reinterpret_cast<unsigned int>(address);
  // StackBase is the upper end, as the stack grows down. Only the calling thread's stack counts
  // here.
  if (p >= stackLimit && p + bytes <= stackBase) return true;
  return InLiveBlock(address, bytes);
}

bool IsText(const char* text) {
  if (!text) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end;
  if (InPluginImage(p)) {
    end = imageEnd;
  } else if (const Block* block = BlockHolding(p, 1)) {
    end = block->start + block->size;
  } else {
    return false;
  }
  // The terminator must come within 256 bytes and before the region ends, so at most 255 printable
  // ASCII characters pass; an empty text is refused.
  for (unsigned int n = 0; p < end && n < 256; ++p, ++n) {
    if (*p == 0) return n > 0;
    if (*p < 0x20 || *p > 0x7E) return false;
  }
  return false;
}

bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
