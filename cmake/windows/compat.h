// Force-included in the Windows build. The C runtime spells a few POSIX stdio calls with
// other names; the engine's sources use the POSIX names.
#pragma once
#include <stdio.h>
#ifndef getc_unlocked
#define getc_unlocked(f) _getc_nolock(f)
#endif
#ifndef putc_unlocked
#define putc_unlocked(c, f) _putc_nolock(c, f)
#endif
