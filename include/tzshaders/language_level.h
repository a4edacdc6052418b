// The renderer's headers are C++20 (defaulted comparisons, std::span); a
// build at an older language level stops here with the reason instead of
// deep inside a header.
#pragma once

#if defined(_MSVC_LANG)
#define TZSHADERS_CPLUSPLUS _MSVC_LANG
#else
#define TZSHADERS_CPLUSPLUS __cplusplus
#endif

#if TZSHADERS_CPLUSPLUS < 202002L
#error "the tzshaders headers need C++20 (-std=c++20, /std:c++20, or CMake's quillwork::tzshaders target)"
#endif
