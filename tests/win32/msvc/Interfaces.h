// The host/plug-in interfaces this host uses, declared for it alone from the
// published slot tables (not from the plug-in's own headers), with the
// calling convention written out on every slot. Reserved slots are declared
// so that later slots keep their place; the host's implementations of them
// fail the run when called.
#pragma once

// Lays out, as abstract structs, the virtual tables through which a 32-bit Windows host and its
// plug-in call each other, plus the result codes and ids they exchange. Each table derives from
// Unknown, so slots 0 to 2 are alike everywhere and a struct's own methods start at slot 3. A
// CreateInstanceFunction hands out the first object as an Unknown; AttachContext then passes a
// context the other way, and QueryInterface on that leads to further services. Most answers travel
// through out pointers, with the HRESULT telling whether they count.
typedef int HRESULT;
typedef unsigned int ULONG;
typedef long long Int64;

// The fields fill 4 + 2 + 2 + 8 = 16 bytes with no padding, the layout of a Windows GUID. Both
// sides read ids through references, so neither order nor sizes may change.
struct Guid {
  unsigned int data1;
  unsigned short data2;
  unsigned short data3;
  unsigned char data4[8];
};

// Comparing raw bytes is sound only because Guid has no padding; the loop bound of 16 is its full
// size.
inline bool SameGuid(const Guid& a, const Guid& b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
  for (int i = 0; i < 16; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Failure codes have the top bit set, so they are negative as a signed HRESULT: 0x80004005 becomes
// -2147467259. The casts are there because the literals do not fit a signed int.
constexpr HRESULT kOk = 0;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040154u);

// {xxxxxxxx-0901-11D1-8B06-00A024406D59}, the family most host ids share.
constexpr Guid HostGuid(unsigned int data1) {
  // HostGuid(0x00000600) gives 00000600-0901-11D1-8B06-00A024406D59. The last two groups are
  // stored byte by byte in written order, so 8B06 becomes 0x8B, 0x06.
  return Guid{data1, 0x0901, 0x11D1, {0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59}};
}

// The standard COM id of IUnknown, which lies outside the HostGuid family and is therefore spelled
// out in full.
constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid kIidObjectFactory = HostGuid(0x00000000);
constexpr Guid kIidContextService = HostGuid(0x00000005);
constexpr Guid kIidCallback = HostGuid(0x00000100);
constexpr Guid kIidEventScheduler = HostGuid(0x00000101);
constexpr Guid kIidCallbackScheduler = HostGuid(0x00000120);
constexpr Guid kIidFileResponse = HostGuid(0x00000201);
constexpr Guid kIidFileStatResponse = HostGuid(0x00000206);
constexpr Guid kIidPropertyRegistry = HostGuid(0x00000600);
constexpr Guid kIidPropWatchResponse = HostGuid(0x00000602);
constexpr Guid kIidPlugin = HostGuid(0x00000C00);
constexpr Guid kClsidMediaDatabase = {
    0x89100698, 0x9580, 0x4C94, {0xB7, 0xF3, 0x4F, 0xDD, 0x36, 0xC4, 0x8B, 0x0A}};
constexpr Guid kIidPlaceResponse = {
    0x0889AD7A, 0xD42E, 0x4E00, {0x92, 0xCF, 0x7F, 0x73, 0x1D, 0xA6, 0xF8, 0x4F}};
constexpr Guid kIidWherewit = {
    0xDB8C982A, 0xD27E, 0x48DD, {0x82, 0xB9, 0xCD, 0x11, 0x71, 0xFE, 0xE9, 0x9C}};
constexpr Guid kIidUrl = {
    0xFE43C401, 0xC3D2, 0x4FFF, {0x84, 0xCA, 0x41, 0xE7, 0x74, 0x9D, 0xCE, 0xAB}};

// Slot n sits at byte offset 4 * n of the table, so slot 2 is at offset 8. A virtual destructor or
// any other virtual added here would shift the slots of every derived struct.
struct Unknown {
  // By COM rule, a pointer stored on success already carries a reference, which the caller has to
  // Release.
  virtual HRESULT __stdcall QueryInterface(const Guid& iid, void** out) = 0;  // 0
  virtual ULONG __stdcall AddRef() = 0;                                       // 1
  virtual ULONG __stdcall Release() = 0;                                      // 2
};

// Offered by the plug-in.
struct Plugin : Unknown {
  virtual HRESULT __stdcall DescribePlugin(int* loadMultiple, const char** description,
                                           const char** legalNotice, const char** moreInfo,
                                           unsigned int* version) = 0;  // 3
  // The context arrives as a bare Unknown: the plug-in must query it by id for each service it
  // wants.
  virtual HRESULT __stdcall AttachContext(Unknown* context) = 0;        // 4
};

struct Callback : Unknown {
  // RunScheduled ends the run on any result but kOk, and drops the scheduler's reference
  // afterwards.
  virtual HRESULT __stdcall Run() = 0;  // 3
};

struct PropWatchResponse : Unknown {
  virtual HRESULT __stdcall PropertyAdded(unsigned int id, unsigned int type,
                                          unsigned int parentId) = 0;  // 3
  virtual HRESULT __stdcall PropertyModified(unsigned int id, unsigned int type,
                                             unsigned int parentId) = 0;                  // 4
  // Takes no type, unlike the two slots before it. Under __stdcall the callee pops its arguments,
  // so a parameter too many or too few would leave the caller's stack pointer wrong.
  virtual HRESULT __stdcall PropertyDeleted(unsigned int id, unsigned int parentId) = 0;  // 5
};

// The calling convention is part of the pointer type: a call through a __cdecl pointer would pop
// the 4-byte argument a second time.
typedef HRESULT(__stdcall* CreateInstanceFunction)(Unknown** out);

// Offered by the host.
struct ByteBuffer;

// CreateObject gets a class id but no interface id, so the class id alone decides which interface
// the void pointer stands for.
struct ObjectFactory : Unknown {
  virtual HRESULT __stdcall CreateObject(const Guid& clsid, void** object) = 0;  // 3
};

struct PropertyWatch : Unknown {
  // The response receives the changes of the ids that are added with WatchId.
  virtual HRESULT __stdcall SetResponse(PropWatchResponse* response) = 0;  // 3
  virtual HRESULT __stdcall Reserved4() = 0;                               // 4
  virtual HRESULT __stdcall Reserved5() = 0;                               // 5
  virtual HRESULT __stdcall WatchId(unsigned int id) = 0;                  // 6
};

struct PropertyRegistry : Unknown {
  virtual HRESULT __stdcall CreateWatch(PropertyWatch** watch) = 0;                       // 3
  virtual unsigned int __stdcall AddComposite(const char* name) = 0;                      // 4
  virtual HRESULT __stdcall Reserved5() = 0;                                              // 5
  virtual HRESULT __stdcall GetIntegerByName(const char* name, unsigned int* value) = 0;  // 6
  // The placeholders count: eight slots, 3 to 10, precede GetStringByName and put it at 11.
  // Dropping one would send the plug-in's calls to the wrong method.
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;
  virtual HRESULT __stdcall Reserved9() = 0;
  virtual HRESULT __stdcall Reserved10() = 0;
  virtual HRESULT __stdcall GetStringByName(const char* name, ByteBuffer** value) = 0;  // 11
  virtual HRESULT __stdcall Reserved12() = 0;
  virtual HRESULT __stdcall Reserved13() = 0;
  virtual HRESULT __stdcall Reserved14() = 0;
  virtual HRESULT __stdcall Reserved15() = 0;
  virtual HRESULT __stdcall Reserved16() = 0;
  virtual HRESULT __stdcall Reserved17() = 0;
  virtual HRESULT __stdcall Reserved18() = 0;
  virtual HRESULT __stdcall Reserved19() = 0;
  virtual HRESULT __stdcall Reserved20() = 0;
  virtual HRESULT __stdcall Reserved21() = 0;
  virtual HRESULT __stdcall Reserved22() = 0;
  virtual HRESULT __stdcall Reserved23() = 0;
  virtual HRESULT __stdcall Reserved24() = 0;
  virtual HRESULT __stdcall Reserved25() = 0;
  virtual HRESULT __stdcall Reserved26() = 0;
  virtual HRESULT __stdcall GetNameById(unsigned int id, ByteBuffer** name) = 0;  // 27
  // Returns the id itself instead of an HRESULT; 0 means that the property does not exist.
  virtual unsigned int __stdcall GetIdByName(const char* name) = 0;               // 28
};

// IQXCallbackScheduler and IQXEventScheduler: one table.
struct CallbackScheduler : Unknown {
  // The result is a handle for Cancel, not an HRESULT, and 0 means that nothing was scheduled.
  virtual unsigned int __stdcall ScheduleAfter(Callback* callback, unsigned int delayMs) = 0;  // 3
  virtual HRESULT __stdcall Reserved4() = 0;                                                   // 4
  virtual HRESULT __stdcall Cancel(unsigned int handle) = 0;                                   // 5
};

struct MediaLibrary : Unknown {
  virtual HRESULT __stdcall Reserved3() = 0;
  virtual HRESULT __stdcall GetId(Int64* id) = 0;  // 4
  virtual HRESULT __stdcall Reserved5() = 0;
  virtual HRESULT __stdcall Reserved6() = 0;
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;
  virtual HRESULT __stdcall Reserved9() = 0;
  virtual HRESULT __stdcall GetTable(const char* name, Unknown** table) = 0;  // 10
};

struct MediaLibraryIterator : Unknown {
  // An int fills the whole return register, whereas a bool would define only its low byte.
  virtual int __stdcall IsValid() = 0;  // 3
  virtual HRESULT __stdcall Reserved4() = 0;
  virtual HRESULT __stdcall Next() = 0;  // 5
  virtual HRESULT __stdcall Reserved6() = 0;
  virtual HRESULT __stdcall GetCurrent(MediaLibrary** library) = 0;  // 7
};

struct MediaLibraryList : Unknown {
  virtual HRESULT __stdcall Reserved3() = 0;
  virtual HRESULT __stdcall Reserved4() = 0;
  virtual HRESULT __stdcall Reserved5() = 0;
  virtual HRESULT __stdcall Reserved6() = 0;
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;
  virtual HRESULT __stdcall Reserved9() = 0;
  virtual HRESULT __stdcall Reserved10() = 0;
  virtual HRESULT __stdcall Reserved11() = 0;
  virtual HRESULT __stdcall Reserved12() = 0;
  virtual HRESULT __stdcall Reserved13() = 0;
  virtual HRESULT __stdcall CreateIterator(MediaLibraryIterator** iterator) = 0;  // 14
};

struct MediaDatabase : Unknown {
  virtual HRESULT __stdcall Initialize(Unknown* context) = 0;                   // 3
  virtual HRESULT __stdcall Close() = 0;                                        // 4
  // The 64-bit id is passed by value and takes two stack words, so with the object and out
  // pointers the callee pops 16 bytes.
  virtual HRESULT __stdcall OpenLibrary(Int64 id, MediaLibrary** library) = 0;  // 5
  virtual HRESULT __stdcall Reserved6() = 0;
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;
  virtual HRESULT __stdcall Reserved9() = 0;
  // Start of the walk over libraries: the list makes an iterator, and the iterator's GetCurrent
  // yields each MediaLibrary.
  virtual HRESULT __stdcall GetLibraries(MediaLibraryList** list) = 0;  // 10
};
