// Force-included into every source of the fuzz build. The handlers save and
// restore with the compiler's __builtin_setjmp/__builtin_longjmp, which keep
// only the frame pointer, the stack pointer and the resume address. g++
// reloads everything else after the jump, but clang 14 with the sanitizers
// keeps values in callee-saved registers across the save (the frame's shadow
// address, a base pointer for realigned frames), so the code after a jump
// read stale registers. Here the pair becomes the C library's _setjmp and
// _longjmp, which save every callee-saved register and which clang handles
// as returning twice; the 16-word register area holds their buffer.
#pragma once

#include <setjmp.h>

static_assert(sizeof(__jmp_buf) + sizeof(int) <= 16 * sizeof(void *),
              "the jump buffer (without a saved signal mask) fits the handler's register area");

#define __builtin_setjmp(regs) _setjmp(*reinterpret_cast<jmp_buf *>(regs))
#define __builtin_longjmp(regs, val) _longjmp(*reinterpret_cast<jmp_buf *>(regs), (val))
