// A pause for a thread that waits awake for another: the processor is told
// that this is a wait loop, which frees its resources for the other hardware
// thread and saves power, without a system call.
#pragma once

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
