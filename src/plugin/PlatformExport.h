#pragma once

// Everything that differs between the Linux shared library and the 32-bit
// Windows DLL lives here: how a name is exported, the calling conventions, and
// how the exported class is marked.
//
// The C functions use the platform's default C calling convention (cdecl on
// 32-bit x86) with C linkage, so their names stay undecorated. The exported
// class `IProcessor` must keep the virtual-function table order hosts were
// built against: destructor, Process, GetSchema, Prepare. On Linux that is the
// ordinary Itanium C++ layout of the class as declared in IProcessor.h. On
// Windows hosts are built with Microsoft's compiler, whose table and member
// names differ from GCC's: IProcessor.h declares the table in that order and
// src/plugin/windows/ exports the class's members under Microsoft's names, so
// GCC's own names for the class are not exported there.

#if defined(_WIN32)
#define VELMAR_EXPORT __declspec(dllexport)
#define VELMAR_CALL __cdecl
#define VELMAR_CLASS_EXPORT
#define VELMAR_THISCALL __attribute__((thiscall))
#else
#define VELMAR_EXPORT __attribute__((visibility("default")))
#define VELMAR_CALL
#define VELMAR_CLASS_EXPORT VELMAR_EXPORT
#define VELMAR_THISCALL
#endif
