// The members of the exported class IProcessor under the names and calling
// convention Microsoft's compiler gives them, so that hosts built with it
// find them in the DLL. Velmar_2324.def maps the 32-bit names,
// Velmar_2324.x64.def the 64-bit ones:
//
//   32-bit                          64-bit
//   ??0IProcessor@@QAE@XZ           ??0IProcessor@@QEAA@XZ             IProcessor(void)
//   ??0IProcessor@@QAE@ABV0@@Z      ??0IProcessor@@QEAA@AEBV0@@Z       IProcessor(class IProcessor const &)
//   ??4IProcessor@@QAEAAV0@ABV0@@Z  ??4IProcessor@@QEAAAEAV0@AEBV0@@Z  operator=(class IProcessor const &)
//   ??_7IProcessor@@6B@             ??_7IProcessor@@6B@                `vftable'
//
// On 32-bit Windows the members are `thiscall`; on 64-bit Windows they use
// the one calling convention of that platform (the object first, in RCX).
// The constructors only point the object at the class's table and return the
// object (Microsoft's constructors return `this`); the assignment copies
// nothing, because the class has no state. The table has Microsoft's four
// slots: the deleting destructor, then Process, GetSchema and Prepare, which
// are pure in this class. The objects the library itself creates use GCC's
// table for their class, which IProcessor.h lays out in the same slot order.
#include "plugin/IProcessor.h"

#include <cstdlib>
#include <cstring>

namespace {

// The table as Microsoft's compiler lays it out: the object's first word
// points at slot 0.
struct MicrosoftVirtualTable {
    void* (VELMAR_THISCALL* destroy)(void* self, unsigned int flags);
    void (*process)();
    void (*getSchema)();
    void (*prepare)();
};

// Slot 0 of the class itself. IProcessor has no state to destroy, and the
// library's own object is never freed on a host's request (see IProcessor.h).
void* VELMAR_THISCALL destroyNothing(void* self, unsigned int) { return self; }

// A call of a pure operation is a fault of the caller; there is nothing sound
// to return, so the process stops, as it would under Microsoft's runtime.
[[noreturn]] void pureOperationCalled() { std::abort(); }

void installTable(void* self);

}  // namespace

extern "C" {

extern const MicrosoftVirtualTable velmarIProcessorTable;
const MicrosoftVirtualTable velmarIProcessorTable = {destroyNothing, pureOperationCalled, pureOperationCalled,
                                                     pureOperationCalled};

void* VELMAR_THISCALL velmarIProcessorConstruct(void* self) {
    installTable(self);
    return self;
}

void* VELMAR_THISCALL velmarIProcessorCopyConstruct(void* self, const void*) {
    installTable(self);
    return self;
}

void* VELMAR_THISCALL velmarIProcessorAssign(void* self, const void*) { return self; }

}  // extern "C"

namespace {

void installTable(void* self) {
    const MicrosoftVirtualTable* table = &velmarIProcessorTable;
    std::memcpy(self, &table, sizeof table);
}

}  // namespace
