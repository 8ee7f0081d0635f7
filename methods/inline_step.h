// How the steps of the decoders' inner loops are inlined.
#pragma once

// The steps are small and hot: forced inline, a routine's state stays in
// registers. The stub's size build (OMBREX_SIZE_BUILD) leaves the choice to
// the compiler, which keeps one copy of a step that many places call, but for
// the files it builds for speed (OMBREX_HOT_PATH, see shell/CMakeLists.txt).
#if defined(OMBREX_SIZE_BUILD) && !defined(OMBREX_HOT_PATH)
#define OMBREX_STEP inline
#else
#define OMBREX_STEP [[gnu::always_inline]] inline
#endif

namespace ombrex {
// Whether a loop may spend code on speed: unrolled steps, special cases
// (false in the stub's size build, but for its files built for speed).
#if defined(OMBREX_SIZE_BUILD) && !defined(OMBREX_HOT_PATH)
inline constexpr bool unrolledSteps = false;
#else
inline constexpr bool unrolledSteps = true;
#endif
}  // namespace ombrex
