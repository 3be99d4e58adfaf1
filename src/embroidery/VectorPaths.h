#pragma once

// Whether the readers and the design model use their SSE2 code. Every such place has portable code
// beside it that gives the same results; a build with LOOMCAST_EMBROIDERY_PORTABLE defined (the CMake
// option of that name) compiles the portable code on x86-64 too, so that the tests cover it.

#if defined(__SSE2__) && !defined(LOOMCAST_EMBROIDERY_PORTABLE)
#define LOOMCAST_EMBROIDERY_SSE2 1
#include <emmintrin.h>
#endif
