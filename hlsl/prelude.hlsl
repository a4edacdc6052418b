#ifndef TZ_COMMON_HLSLI
#define TZ_COMMON_HLSLI

// The prelude every translated shader starts with. The generated code after it
// relies only on the names declared here and on the few declarations the
// generator adds per shader.
//
// A shader carries only the pieces of this file that it uses: each
// "// piece:" line starts a piece and names what it defines (always: every
// shader gets it, as it gets this opening). What a piece itself uses is found
// in its text, so a piece needs no list of its own. The declarations keep
// their registers, spaces and layouts whichever pieces a shader carries.
//
// This is the shader side of the binding and constant model shared with the
// renderer; the renderer side is include/tzshaders/abi.h. The two change
// together, and kAbiVersion is raised whenever either of them changes.
//
// Compiled with DXC, HLSL 2021, to DXIL (vs_6_0 / ps_6_0) and to SPIR-V
// (Vulkan 1.2, DX buffer layout). The DXIL register and space of each binding
// equal its Vulkan binding number and descriptor set.
//
// Bindings:
//   b0, space0  cbuffer TZVertexConstants  float4 tz_VC[256]: vertex shader c0-c255
//   b1, space0  cbuffer TZPixelConstants   float4 tz_PC[256]: pixel shader c0-c255
//   b2, space0  cbuffer TZDrawConstants    bool/loop constants, descriptor indices, vertex fetch, clip, viewport, alpha test
//   b3, space0  cbuffer TZScaleConstants   render scale; declared by the generated code, not here
//   t0, space1  Texture2D<float4>      tz_Tex2D[32]       2D textures (1D textures bound as Nx1)
//   t0, space2  Texture3D<float4>      tz_Tex3D[16]       3D textures
//   t0, space3  TextureCube<float4>    tz_TexCube[16]     cube textures
//   t0, space4  Texture2DArray<float4> tz_Tex2DArray[16]  stacked 3D textures (bit 31 of the texture index)
//   s0, space5  SamplerState           tz_Sampler[32]     all samplers
//   t0, space6  ByteAddressBuffer      tz_Buffer[16]      vertex data in guest (big-endian) layout

// piece: TZ_FLT_MAX
// The largest finite float. Written through its bits so that no compiler
// rounds a decimal spelling to infinity.
#define TZ_FLT_MAX (asfloat(0x7F7FFFFFu))

// piece: TZVertexConstants tz_VC
cbuffer TZVertexConstants : register(b0, space0)
{
	float4 tz_VC[256];
};

// piece: TZPixelConstants tz_PC
cbuffer TZPixelConstants : register(b1, space0)
{
	float4 tz_PC[256];
};

// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// Every member is a 16-byte vector or an array of them, so the DXIL and the
// SPIR-V (DX layout) offsets are the same and the renderer can fill the
// buffer from one plain struct.
cbuffer TZDrawConstants : register(b2, space0)
{
	uint4 tz_Bool[2];            // bool constant n: bit (n & 31) of [n >> 7], component (n >> 5) & 3
	uint4 tz_Loop[8];            // loop constant i: [i >> 2], component i & 3
	uint4 tz_TextureIndex[8];    // per texture fetch constant: descriptor index, bit 31 = stacked 3D
	uint4 tz_VSSampler[8];       // per vertex shader sampler binding: index into tz_Sampler
	uint4 tz_PSSampler[8];       // per pixel shader sampler binding: index into tz_Sampler
	uint4 tz_VertexFetch[16];    // per vertex binding: buffer, offset, stride, format word
	float4 tz_ClipPlane[6];      // user clip planes in clip space
	float4 tz_NdcScale;          // xyz: position scale into host clip space
	float4 tz_NdcOffset;         // xyz: offset added to position * w
	uint4 tz_Flags;              // x: clip plane mask, y: alpha func, z: alpha ref bits, w: reserved
};

// piece: tz_Tex2D
// Arrays of a fixed size: unbounded ones would make every shader need the
// descriptor-indexing feature runtimeDescriptorArray, which Vulkan 1.2 does
// not require of a device. The sizes hold what one draw of the console can
// bind: 32 texture fetch constants, 32 sampler bindings per shader, 16
// vertex bindings. Every element is bound; the renderer fills unused ones.
Texture2D<float4> tz_Tex2D[32] : register(t0, space1);
// piece: tz_Tex3D
Texture3D<float4> tz_Tex3D[16] : register(t0, space2);
// piece: tz_TexCube
TextureCube<float4> tz_TexCube[16] : register(t0, space3);
// piece: tz_Tex2DArray
Texture2DArray<float4> tz_Tex2DArray[16] : register(t0, space4);
// piece: tz_Sampler
SamplerState tz_Sampler[32] : register(s0, space5);
// piece: tz_Buffer
ByteAddressBuffer tz_Buffer[16] : register(t0, space6);

// piece: TZPointSize
#ifdef __spirv__
// The size of a point, which a Vulkan vertex shader must write for point
// lists to draw (DXC defines __spirv__ when it targets SPIR-V). The console's
// points are one pixel here, as in Direct3D 12.
struct TZPointSize
{
	[[vk::builtin("PointSize")]] float size : PSIZE;
};
#endif

// piece: tz_VSConst
// ---------------------------------------------------------------------------
// Constants.

// Relative addressing can leave the register file on the console, which then
// reads zeros; the read itself is clamped so it is always in range.
float4 tz_VSConst(int index)
{
	uint i = uint(index);
	return i < 256u ? tz_VC[min(i, 255u)] : float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// piece: tz_PSConst
float4 tz_PSConst(int index)
{
	uint i = uint(index);
	return i < 256u ? tz_PC[min(i, 255u)] : float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// piece: tz_BoolConst
bool tz_BoolConst(uint index)
{
	return ((tz_Bool[index >> 7][(index >> 5) & 3u] >> (index & 31u)) & 1u) != 0u;
}

// piece: tz_LoopConst
uint tz_LoopConst(uint index)
{
	return tz_Loop[index >> 2][index & 3u];
}

// piece: tz_TexIndex
uint tz_TexIndex(uint slot)
{
	return tz_TextureIndex[slot >> 2][slot & 3u];
}

// piece: tz_VSSamplerState
SamplerState tz_VSSamplerState(uint binding)
{
	return tz_Sampler[tz_VSSampler[binding >> 2][binding & 3u]];
}

// piece: tz_PSSamplerState
SamplerState tz_PSSamplerState(uint binding)
{
	return tz_Sampler[tz_PSSampler[binding >> 2][binding & 3u]];
}

// piece: tz_Ne
// ---------------------------------------------------------------------------
// Comparisons.

// Xenos compares unordered for not-equal: NaN is unequal to everything. DXC
// lowers != to an ordered comparison for SPIR-V, so the negated == is used.
bool tz_Ne(float a, float b)
{
	return !(a == b);
}

bool4 tz_Ne(float4 a, float4 b)
{
	return !(a == b);
}

bool4 tz_Ne(float4 a, float b)
{
	return tz_Ne(a, float4(b, b, b, b));
}

// piece: tz_IsNumber
// NaN is recognised through the bits: without SignedZeroInfNanPreserve a
// Vulkan driver may fold a float test such as abs(NaN) >= 0 to true.
bool tz_IsNumber(float v)
{
	return (asuint(v) & 0x7FFFFFFFu) <= 0x7F800000u;
}

// piece: tz_IsNumber4
bool4 tz_IsNumber4(float4 v)
{
	return (asuint(v) & 0x7FFFFFFFu) <= 0x7F800000u;
}

// piece: tz_Ge
bool tz_Ge(float a, float b)
{
	return tz_IsNumber(a) && tz_IsNumber(b) && (a >= b);
}

bool4 tz_Ge(float4 a, float4 b)
{
	return and(and(tz_IsNumber4(a), tz_IsNumber4(b)), a >= b);
}

// The vector compare against a scalar (kv1 >= 0.0 in the generated code);
// declared so that such a call is not ambiguous between the two forms above.
bool4 tz_Ge(float4 a, float b)
{
	return tz_Ge(a, float4(b, b, b, b));
}

// piece: tz_IsTiny
// ---------------------------------------------------------------------------
// Arithmetic with the Xenos (Direct3D 9) rules.

// Tiny: zero or denormal, tested through the bits because hosts need not
// flush denormals. NaN is never tiny.
bool tz_IsTiny(float v)
{
	return (asuint(v) & 0x7FFFFFFFu) < 0x00800000u;
}

// piece: tz_IsTiny4
bool4 tz_IsTiny4(float4 v)
{
	return (asuint(v) & 0x7FFFFFFFu) < 0x00800000u;
}

// piece: tz_IsInf
bool tz_IsInf(float v)
{
	return (asuint(v) & 0x7FFFFFFFu) == 0x7F800000u;
}

// piece: tz_IsFinite
bool tz_IsFinite(float v)
{
	return (asuint(v) & 0x7FFFFFFFu) < 0x7F800000u;
}

// piece: tz_Mul
// Zero times anything is +0 on the console, even infinity or NaN.
float4 tz_Mul(float4 a, float4 b)
{
	return select(or(tz_IsTiny4(a), tz_IsTiny4(b)), float4(0.0f, 0.0f, 0.0f, 0.0f), a * b);
}

// piece: tz_Muls
float tz_Muls(float a, float b)
{
	return select(tz_IsTiny(a) || tz_IsTiny(b), 0.0f, a * b);
}

// piece: tz_ClampInf
float tz_ClampInf(float v, float replacement)
{
	return select(tz_IsInf(v), select(v < 0.0f, -replacement, replacement), v);
}

// piece: tz_Exp
float tz_Exp(float a)
{
	return select(a == 0.0f, 1.0f, exp2(a));
}

// piece: tz_Log
// log2 is handed 1 in place of an infinity and the infinite case is picked
// afterwards (log2(+inf) is +inf; -inf is negative and gives NaN): select
// computes both arms, and DXC's validator rejects a log of an infinity that
// its constant folding can see.
float tz_Log(float a)
{
	bool infinite = tz_IsInf(a);
	float l = log2(select(infinite, 1.0f, a));
	return select(a == 1.0f, 0.0f, select(a < 0.0f, asfloat(0x7FC00000u), select(infinite, a, l)));
}

// piece: tz_Rcp
float tz_Rcp(float a)
{
	return select(a == 1.0f, 1.0f, 1.0f / a);
}

// piece: tz_Rsq
float tz_Rsq(float a)
{
	return select(a == 1.0f, 1.0f, select(a < 0.0f, asfloat(0x7FC00000u), rsqrt(a)));
}

// piece: tz_Sqrt
float tz_Sqrt(float a)
{
	return select(a < 0.0f, asfloat(0x7FC00000u), sqrt(a));
}

// piece: tz_RcpC
// The clamped forms: infinities become the largest finite value.
float tz_RcpC(float a)
{
	return tz_ClampInf(tz_Rcp(a), TZ_FLT_MAX);
}

// piece: tz_RsqC
float tz_RsqC(float a)
{
	return tz_ClampInf(tz_Rsq(a), TZ_FLT_MAX);
}

// piece: tz_RcpF
// The fixed forms: infinities become a zero of the same sign.
float tz_RcpF(float a)
{
	float r = tz_Rcp(a);
	return select(tz_IsInf(r), select(r < 0.0f, asfloat(0x80000000u), 0.0f), r);
}

// piece: tz_RsqF
float tz_RsqF(float a)
{
	float r = tz_Rsq(a);
	return select(tz_IsInf(r), select(r < 0.0f, asfloat(0x80000000u), 0.0f), r);
}

// piece: tz_LogC
float tz_LogC(float a)
{
	float r = tz_Log(a);
	return select(asuint(r) == 0xFF800000u, -TZ_FLT_MAX, r);
}

// piece: tz_MulsPrev2
float tz_MulsPrev2(float a, float b, float previous)
{
	bool lowest = asuint(previous) == 0xFF7FFFFFu || !tz_IsFinite(previous) || !tz_IsFinite(b) || b <= 0.0f;
	return select(lowest, -TZ_FLT_MAX, tz_Muls(a, previous));
}

// piece: tz_Max
// max and min are comparisons on the console: a NaN on either side yields b.
float4 tz_Max(float4 a, float4 b)
{
	return select(tz_Ge(a, b), a, b);
}

// piece: tz_Min
float4 tz_Min(float4 a, float4 b)
{
	return select(a < b, a, b);
}

// piece: tz_Dot4
// The products are added in the console's order, which -Gis keeps.
float tz_Dot4(float4 a, float4 b)
{
	float4 p = tz_Mul(a, b);
	return ((p.x + p.y) + p.z) + p.w;
}

// piece: tz_Dot3
float tz_Dot3(float4 a, float4 b)
{
	float4 p = tz_Mul(a, b);
	return (p.x + p.y) + p.z;
}

// piece: tz_Dot2Add
float tz_Dot2Add(float4 a, float4 b, float4 c)
{
	float4 p = tz_Mul(a, b);
	return (p.x + p.y) + c.x;
}

// piece: tz_Max4
float tz_Max4(float4 a)
{
	float zw = select(tz_Ge(a.z, a.w), a.z, a.w);
	float yzw = select(tz_Ge(a.y, a.z) && tz_Ge(a.y, a.w), a.y, zw);
	return select(tz_Ge(a.x, a.y) && tz_Ge(a.x, a.z) && tz_Ge(a.x, a.w), a.x, yzw);
}

// piece: tz_Dst
float4 tz_Dst(float4 a, float4 b)
{
	return float4(1.0f, tz_Muls(a.y, b.y), a.z, b.w);
}

// piece: tz_Cube
// ---------------------------------------------------------------------------
// Cube maps.

// The cube instruction receives its operand swizzled as .z_xy of the
// direction. Result: (T, S, 2 * major axis, face), faces +X 0, -X 1, +Y 2,
// -Y 3, +Z 4, -Z 5; ties go to Z, then to Y.
float4 tz_Cube(float4 src0)
{
	float x = src0.z;
	float y = src0.w;
	float z = src0.x;
	float ax = abs(x);
	float ay = abs(y);
	float az = abs(z);
	float4 rz = float4(-y, select(z < 0.0f, -x, x), z, select(z < 0.0f, 5.0f, 4.0f));
	float4 ry = float4(select(y < 0.0f, -z, z), x, y, select(y < 0.0f, 3.0f, 2.0f));
	float4 rx = float4(-y, select(x < 0.0f, z, -z), x, select(x < 0.0f, 1.0f, 0.0f));
	bool zMajor = az >= ax && az >= ay;
	bool yMajor = ay >= ax;
	float4 r = zMajor ? rz : (yMajor ? ry : rx);
	r.z *= 2.0f;
	return r;
}

// piece: tz_CubeDirection
// Cube fetches receive (S, T, face) as the console's cube sequence leaves
// them, S and T in [1, 2]; the host wants a direction.
float3 tz_CubeDirection(float3 c)
{
	float u = (c.x - 1.5f) * 2.0f;
	float v = (c.y - 1.5f) * 2.0f;
	uint face = uint(min(select(tz_Ge(c.z, 0.0f), c.z, 0.0f), 5.0f));
	return face == 0u ? float3(1.0f, -v, -u)
		: face == 1u ? float3(-1.0f, -v, u)
		: face == 2u ? float3(u, 1.0f, v)
		: face == 3u ? float3(u, -1.0f, -v)
		: face == 4u ? float3(u, -v, 1.0f)
		: float3(-u, -v, -1.0f);
}

// piece: tz_Gradients
// ---------------------------------------------------------------------------
// Texture queries.

#ifdef TZ_PIXEL_SHADER
// The gradients query: (ddx(c.x), ddy(c.x), ddx(c.y), ddy(c.y)). A lane whose
// coordinate is infinite reports NaN for that coordinate's derivatives (what
// infinity minus infinity gives when the whole quad holds it), and the
// derivatives are handed 0 in its place: DXC's validator rejects a derivative
// of an infinity that its constant folding can see.
float4 tz_Gradients(float2 c)
{
	bool2 infinite = (asuint(c) & 0x7FFFFFFFu) == 0x7F800000u;
	float2 g = select(infinite, float2(0.0f, 0.0f), c);
	float4 d = float4(ddx(g.x), ddy(g.x), ddx(g.y), ddy(g.y));
	float nan = asfloat(0x7FC00000u);
	return select(bool4(infinite.x, infinite.x, infinite.y, infinite.y), float4(nan, nan, nan, nan), d);
}
#endif

// piece: tz_Swap
// ---------------------------------------------------------------------------
// Vertex fetch from guest memory.

// Guest vertex data is big-endian; the endian mode says how the bytes of each
// 32-bit word are to be reordered.
uint tz_Swap(uint v, uint endian)
{
	uint halves = ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
	uint reversed = (halves << 16) | (halves >> 16);
	uint words = (v << 16) | (v >> 16);
	return endian == 1u ? halves : endian == 2u ? reversed : endian == 3u ? words : v;
}

// piece: tz_VertexFormatTable
// Format descriptors, indexed by the Xenos vertex format number: bits 0-23
// the bit width of each component (6 bits each, x first), bits 24-26 the
// component count, bits 27-28 the kind (0 packed integers, 1 half floats,
// 2 floats). A table rather than a switch keeps every fetch site small.
static const uint tz_VertexFormatTable[64] = {
	0u, 0u, 0u, 0u, 0u, 0u,
	0x04208208u,  // 6: 8_8_8_8
	0x0408A28Au,  // 7: 2_10_10_10
	0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
	0x0300A2CBu,  // 16: 10_11_11
	0x0300B2CAu,  // 17: 11_11_10
	0u, 0u, 0u, 0u, 0u, 0u, 0u,
	0x02000410u,  // 25: 16_16
	0x04410410u,  // 26: 16_16_16_16
	0u, 0u, 0u, 0u,
	0x0A000410u,  // 31: 16_16_FLOAT
	0x0C410410u,  // 32: 16_16_16_16_FLOAT
	0x01000020u,  // 33: 32
	0x02000820u,  // 34: 32_32
	0x04820820u,  // 35: 32_32_32_32
	0x11000020u,  // 36: 32_FLOAT
	0x12000820u,  // 37: 32_32_FLOAT
	0x14820820u,  // 38: 32_32_32_32_FLOAT
	0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
	0x13020820u,  // 57: 32_32_32_FLOAT
	0u, 0u, 0u, 0u, 0u, 0u
};

// piece: tz_VertexFormatDwordTable
// Dwords a fetch of each format reads; 1 for formats without a descriptor.
static const uint tz_VertexFormatDwordTable[64] = {
	1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
	1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 2u, 1u, 1u, 1u, 1u, 1u,
	2u, 1u, 2u, 4u, 1u, 2u, 4u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
	1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u, 3u, 1u, 1u, 1u, 1u, 1u, 1u
};

// piece: tz_VertexFormatDwords
uint tz_VertexFormatDwords(uint format)
{
	return tz_VertexFormatDwordTable[format & 63u];
}

// piece: tz_VertexFormatDesc
uint tz_VertexFormatDesc(uint format)
{
	return tz_VertexFormatTable[format & 63u];
}

// piece: tz_UnpackPacked
// One packed integer component narrower than 32 bits. Signed normalised
// values follow Direct3D (clamped at -1) unless bit 8 of the format word asks
// for the OpenGL form without a zero.
float tz_UnpackPacked(uint v, uint offset, uint width, uint word)
{
	bool isSigned = (word & 0x40u) != 0u;
	bool isInteger = (word & 0x80u) != 0u;
	float s = float(int(v << (32u - width - offset)) >> int(32u - width));
	float unsignedMax = float((1u << width) - 1u);
	float signedMax = float((1u << (width - 1u)) - 1u);
	float sn = (word & 0x100u) != 0u ? (s + 0.5f) * 2.0f / unsignedMax : max(-1.0f, s / signedMax);
	float u = float((v >> offset) & ((1u << width) - 1u));
	float un = u / unsignedMax;
	return isSigned ? (isInteger ? s : sn) : (isInteger ? u : un);
}

// piece: tz_Unpack32
// One 32-bit integer component; signed normalised values are not clamped.
float tz_Unpack32(uint v, uint word)
{
	bool isSigned = (word & 0x40u) != 0u;
	bool isInteger = (word & 0x80u) != 0u;
	float s = float(int(v));
	float sn = (word & 0x100u) != 0u ? (s + 0.5f) / 2147483647.5f : s / 2147483647.0f;
	float u = float(v);
	float un = u / 4294967295.0f;
	return isSigned ? (isInteger ? s : sn) : (isInteger ? u : un);
}

// piece: tz_DecodeVertex
// All components of one element from up to four dwords already in host byte
// order. Components past the format's count stay 0, w included; only the
// element swizzle can make one of them 1.
float4 tz_DecodeVertex(uint4 d, uint word)
{
	uint desc = tz_VertexFormatDesc(word & 0x3Fu);
	uint count = (desc >> 24) & 7u;
	if (count == 0u)
	{
		return float4(0.0f, 0.0f, 0.0f, 1.0f);
	}
	uint kind = (desc >> 27) & 3u;
	float4 r = float4(0.0f, 0.0f, 0.0f, 0.0f);
	uint position = 0u;
	[loop]
	for (uint c = 0u; c < count; c++)
	{
		uint width = (desc >> (6u * c)) & 63u;
		uint dwordIndex = position >> 5;
		uint dw = dwordIndex == 0u ? d.x : dwordIndex == 1u ? d.y : dwordIndex == 2u ? d.z : d.w;
		uint shift = position & 31u;
		float value = kind == 2u ? asfloat(dw)
			: kind == 1u ? f16tof32(dw >> shift)
			: width == 32u ? tz_Unpack32(dw, word)
			: tz_UnpackPacked(dw, shift, min(width, 31u), word);
		r = select(uint4(0u, 1u, 2u, 3u) == c, value.xxxx, r);
		position += width;
	}
	// Exponent adjust, a signed 6-bit power of two; the scale is built from
	// its bits so that it is exact.
	int e = int(word << 15) >> 26;
	if (e != 0)
	{
		r *= asfloat(uint(127 + e) << 23);
	}
	return r;
}

// piece: tz_SwizzleComponent
// 0-3 select x-w, 5 gives 1, 4, 6 and 7 give 0.
float tz_SwizzleComponent(float4 v, uint s)
{
	return s < 4u ? v[min(s, 3u)] : (s == 5u ? 1.0f : 0.0f);
}

// piece: tz_ApplyElementSwizzle
float4 tz_ApplyElementSwizzle(float4 v, uint word)
{
	uint s = word >> 17;
	return float4(tz_SwizzleComponent(v, s & 7u), tz_SwizzleComponent(v, (s >> 3) & 7u),
		tz_SwizzleComponent(v, (s >> 6) & 7u), tz_SwizzleComponent(v, (s >> 9) & 7u));
}

// piece: tz_LoadVertex
// Reads only the dwords the format needs, so an element at the end of a
// buffer never reads past it.
float4 tz_LoadVertex(uint bufferIndex, uint byteAddress, uint word)
{
	uint endian = (word >> 9) & 3u;
	uint n = tz_VertexFormatDwords(word & 0x3Fu);
	uint4 d = uint4(0u, 0u, 0u, 0u);
	d.x = tz_Swap(tz_Buffer[bufferIndex].Load(byteAddress), endian);
	[branch]
	if (n > 1u)
	{
		d.y = tz_Swap(tz_Buffer[bufferIndex].Load(byteAddress + 4u), endian);
		[branch]
		if (n > 2u)
		{
			d.z = tz_Swap(tz_Buffer[bufferIndex].Load(byteAddress + 8u), endian);
			[branch]
			if (n > 3u)
			{
				d.w = tz_Swap(tz_Buffer[bufferIndex].Load(byteAddress + 12u), endian);
			}
		}
	}
	return tz_ApplyElementSwizzle(tz_DecodeVertex(d, word), word);
}

// piece: tz_FetchElement
// Binding mode: the renderer's table entry supplies buffer, offset, stride and
// format. An element missing from the declaration reads (0, 0, 0, 1) and
// touches no memory, so its buffer index need not be valid.
float4 tz_FetchElement(uint binding, uint index)
{
	uint4 e = tz_VertexFetch[binding];
	[branch]
	if ((e.w & 0x3Fu) == 0u)
	{
		return float4(0.0f, 0.0f, 0.0f, 1.0f);
	}
	return tz_LoadVertex(e.x, e.y + index * e.z, e.w);
}

// piece: tz_FetchRaw
// Instruction mode: the entry supplies buffer, base offset, readable size and
// endian mode; format and layout come from the instruction. Reads at or past
// the size give zeros, as the console's bounded fetch does.
float4 tz_FetchRaw(uint binding, uint index, uint strideBytes, int offsetBytes, uint word)
{
	uint4 e = tz_VertexFetch[binding];
	uint address = uint(int(index * strideBytes) + offsetBytes);
	[branch]
	if (address >= e.z)
	{
		return tz_ApplyElementSwizzle(tz_DecodeVertex(uint4(0u, 0u, 0u, 0u), word), word);
	}
	return tz_LoadVertex(e.x, e.y + address, word | ((e.w & 3u) << 9));
}

// piece: tz_AlphaTest
// ---------------------------------------------------------------------------
// Fixed-function pieces the 360 did outside the shader.

#ifdef TZ_PIXEL_SHADER
// Functions 1-8 in the Direct3D 9 order: never, less, equal, less-equal,
// greater, not-equal, greater-equal, always; 0 disables the test.
void tz_AlphaTest(float alpha)
{
	uint func = tz_Flags.y;
	if (func == 0u)
	{
		return;
	}
	float reference = asfloat(tz_Flags.z);
	bool passes = func == 1u ? false
		: func == 2u ? alpha < reference
		: func == 3u ? alpha == reference
		: func == 4u ? alpha <= reference
		: func == 5u ? alpha > reference
		: func == 6u ? tz_Ne(alpha, reference)
		: func == 7u ? alpha >= reference
		: true;
	if (!passes)
	{
		discard;
	}
}
#endif

// piece: tz_ClipDistance
// A disabled plane gives 1.0, which never clips.
float tz_ClipDistance(float4 position, uint plane)
{
	return ((tz_Flags.x >> plane) & 1u) != 0u ? dot(position, tz_ClipPlane[plane]) : 1.0f;
}

// piece: always
#endif
