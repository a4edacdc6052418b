#ifndef TZ_COMMON_HLSLI
#define TZ_COMMON_HLSLI
#endif
