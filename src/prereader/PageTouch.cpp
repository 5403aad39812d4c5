// The read of one byte per page, made safe against pages that cannot be
// brought in. A file can shrink under its view (from outside Win32 under
// Wine; on Windows a disk that goes away gives an in-page error), and the
// read of such a page faults. That is no C++ exception, and mingw has no
// structured exception handling, so the loop is a few instructions of
// assembly whose one read the process-wide vectored handler below knows by
// its address: a fault there is taken on the touching thread, inside the
// loop, and the handler resumes the thread at the loop's recovery exit,
// which returns false. Every other exception passes on untouched.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "prereader/PreReadPaths.h"

// int PrefetchTouchPageBytes(const void* first, size_t count, size_t step),
// cdecl. The byte read goes to a scratch register; a memory read cannot be
// left out by the processor. Registers at the read: ecx the address being
// read, edx the reads still to make, esi the step. Both exits leave the
// stack as the entry found it, so resuming at the recovery exit from the
// read is sound.
asm(R"(
    .text
    .globl _PrefetchTouchPageBytes
    .globl _PrefetchTouchRead
    .globl _PrefetchTouchRecovery
_PrefetchTouchPageBytes:
    pushl %esi
    pushl %edi
    movl 12(%esp), %ecx
    movl 16(%esp), %edx
    movl 20(%esp), %esi
    testl %edx, %edx
    jz 2f
1:
_PrefetchTouchRead:
    movzbl (%ecx), %edi
    addl %esi, %ecx
    decl %edx
    jnz 1b
2:
    movl $1, %eax
    popl %edi
    popl %esi
    ret
_PrefetchTouchRecovery:
    xorl %eax, %eax
    popl %edi
    popl %esi
    ret
)");

extern "C" {
int PrefetchTouchPageBytes(const void* first, std::size_t count, std::size_t step);
// Labels inside the assembly, not functions: only their addresses are used.
void PrefetchTouchRead();
void PrefetchTouchRecovery();
}

namespace {

DWORD CodeAddress(void (*label)()) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(label));
}

// Only a read fault of the loop's own read instruction, at the address that
// instruction was reading, ends a touch; the instruction runs nowhere else,
// so the faulting thread is one inside the loop.
LONG CALLBACK EndFaultingTouch(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    CONTEXT& context = *pointers->ContextRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    if (context.Eip != CodeAddress(&PrefetchTouchRead)) return EXCEPTION_CONTINUE_SEARCH;
    if (record.NumberParameters < 2 || record.ExceptionInformation[0] != 0 ||
        record.ExceptionInformation[1] != context.Ecx)
        return EXCEPTION_CONTINUE_SEARCH;
    context.Eip = CodeAddress(&PrefetchTouchRecovery);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

namespace prereader {

UniqueVectoredHandler GuardPageTouches() {
    // First in the chain: a host's own handler never sees a fault that is ours.
    return UniqueVectoredHandler(::AddVectoredExceptionHandler(1, &EndFaultingTouch));
}

bool TouchPageBytes(const void* first, std::size_t count, std::size_t step) {
    return PrefetchTouchPageBytes(first, count, step) != 0;
}

}  // namespace prereader
