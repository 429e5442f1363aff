// The printf check of the project's own formatting functions. They format through the C99
// printf of the C library (mingw's own on Windows, see cmake/windows.cmake), so they are
// checked against that one (%zu, %lld), not against the older one of the Windows runtime.
#pragma once

#if defined(__MINGW32__)
#define ORU_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define ORU_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
