// glslang lacks the HLSL 2021 intrinsics; its ?: and && work component-wise.
#define select(c, a, b) ((c) ? (a) : (b))
#define and(a, b) ((a) && (b))
#define or(a, b) ((a) || (b))
