/* The driver is built with hidden visibility; only what the audio server and the
   diagnostics tools call is exported. */
#pragma once

#if defined(__GNUC__)
#define ZYK_EXPORT __attribute__ ((visibility ("default")))
#else
#define ZYK_EXPORT
#endif

#ifdef __cplusplus
#define ZYK_EXTERN_C_BEGIN                                                                                             \
    extern "C"                                                                                                         \
    {
#define ZYK_EXTERN_C_END }
#else
#define ZYK_EXTERN_C_BEGIN
#define ZYK_EXTERN_C_END
#endif

/* Atomic fields are declared so that the same header compiles in C and C++
   (tests); both spellings have the same size and layout for these types. */
#ifdef __cplusplus
#include <atomic>
#define ZYK_ATOMIC(T) std::atomic<T>
#else
#include <stdatomic.h>
#define ZYK_ATOMIC(T) _Atomic (T)
#endif
