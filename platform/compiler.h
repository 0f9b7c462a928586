// What differs between compilers, kept out of the program's own headers.
#pragma once

// printf-style format checking where the compiler has it.
#if defined(__GNUC__)
#if defined(__MINGW32__)
#define ZR_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ZR_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif
#else
#define ZR_PRINTF_FORMAT(fmt, args)
#endif
