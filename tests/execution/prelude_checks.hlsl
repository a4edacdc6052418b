// The prelude functions against the console behaviour they reproduce. Inputs
// come from the constant buffers and the vertex buffer (prelude_execution_test
// fills them and defines the format words TZ_WORD_*) so that nothing is folded
// at compile time; each check records its line, result bits and expected bits.
RWByteAddressBuffer tz_Out : register(u0, space7);
static uint tzN = 0u;
void tzCheck(uint at, uint got, uint expected)
{
	tz_Out.Store(4u + tzN * 12u, at);
	tz_Out.Store(8u + tzN * 12u, got);
	tz_Out.Store(12u + tzN * 12u, expected);
	tzN += 1u;
	tz_Out.Store(0u, tzN);
}
#define EQF(v, e) tzCheck(__LINE__, asuint(v), asuint(e))
#define EQF4(v, e) { float4 v_ = (v); float4 e_ = (e); EQF(v_.x, e_.x); EQF(v_.y, e_.y); EQF(v_.z, e_.z); EQF(v_.w, e_.w); }
#define EQB(v, e) tzCheck(__LINE__, (v) ? 1u : 0u, (e) ? 1u : 0u)
#define EQU(v, e) tzCheck(__LINE__, (v), (e))
bool isNaN(float v) { return (asuint(v) & 0x7FFFFFFFu) > 0x7F800000u; }

[numthreads(1, 1, 1)]
void main()
{
	float4 c0 = tz_VSConst(0);   // 0, -0, 1, -1
	float4 c1 = tz_VSConst(1);   // inf, -inf, NaN, denormal
	float4 c2 = tz_VSConst(2);   // 1e30, 5, 2, 0.5
	float4 c3 = tz_VSConst(3);   // FLT_MAX, -FLT_MAX, 255, 4.9
	float zero = c0.x, nzero = c0.y, one = c0.z, mone = c0.w;
	float inf = c1.x, ninf = c1.y, nan = c1.z, den = c1.w;
	EQF4(tz_VSConst(-1), float4(0, 0, 0, 0));
	EQF4(tz_VSConst(256), float4(0, 0, 0, 0));
	EQF4(tz_VSConst(255), float4(255, 255.5, 0, 0));
	EQF4(tz_PSConst(3 + int(one)), tz_VSConst(4));
	// Multiplication
	EQU(asuint(tz_Mul(zero.xxxx, inf.xxxx).x), 0u);
	EQU(asuint(tz_Mul(nan.xxxx, zero.xxxx).x), 0u);
	EQU(asuint(tz_Mul(den.xxxx, c2.xxxx).x), 0u);
	EQU(asuint(tz_Mul(nzero.xxxx, c2.yyyy).x), 0u);
	EQU(asuint(tz_Mul(float4(nzero, 2, den, nan), float4(5, 3, 1, 1)).y), asuint(6.0f));
	EQB(isNaN(tz_Mul(nan.xxxx, one.xxxx).x), true);
	EQU(asuint(tz_Muls(nzero, c2.y)), 0u);
	EQU(asuint(tz_Muls(inf, den)), 0u);
	EQF(tz_Muls(c2.z, c2.w), 1.0f);
	// Comparisons
	EQB(tz_Ne(nan, nan), true);
	EQB(tz_Ne(one, one), false);
	EQB(tz_Ne(one, mone), true);
	EQB(all(tz_Ne(float4(nan, 1, 2, 3), float4(nan, 0, 2, 3)) == bool4(true, true, false, false)), true);
	EQB(all(tz_Ne(float4(nan, 1, 2, 3), 2.0) == bool4(true, true, false, true)), true);
	EQB(tz_Ge(nan, one), false);
	EQB(tz_Ge(one, nan), false);
	EQB(tz_Ge(inf, inf), true);
	EQB(tz_Ge(ninf, ninf), true);
	EQB(tz_Ge(one, mone), true);
	EQB(tz_Ge(mone, one), false);
	EQB(all(tz_Ge(float4(nan, 1, 2, -1), float4(0, nan, 2, 0)) == bool4(false, false, true, false)), true);
	EQB(all(tz_Ge(float4(nan, 1, 0, -1), 0.0) == bool4(false, true, true, false)), true);
	// max / min
	EQF(tz_Max(float4(nan, 0, 0, 0), one.xxxx).x, 1.0f);
	EQB(isNaN(tz_Max(one.xxxx, nan.xxxx).x), true);
	EQF(tz_Min(float4(nan, 0, 0, 0), one.xxxx).x, 1.0f);
	EQB(isNaN(tz_Min(one.xxxx, nan.xxxx).x), true);
	EQF4(tz_Max(float4(1, -2, 3, 0), float4(0, 5, 3, nzero)), float4(1, 5, 3, 0));
	EQF4(tz_Min(float4(1, -2, 3, 0), float4(0, 5, 3, nzero)), float4(0, -2, 3, -0.0));
	// Transcendentals
	EQF(tz_Exp(zero), 1.0f);
	EQF(tz_Exp(c2.z), 4.0f);
	EQF(tz_Log(one), 0.0f);
	EQU(asuint(tz_Log(mone)), 0x7FC00000u);
	EQU(asuint(tz_Rsq(mone)), 0x7FC00000u);
	EQU(asuint(tz_Sqrt(mone)), 0x7FC00000u);
	EQF(tz_Rcp(one), 1.0f);
	EQF(tz_Rsq(one), 1.0f);
	EQF(tz_Rcp(c2.z), 0.5f);
	EQF(tz_Sqrt(c2.z * 2.0f), 2.0f);
	EQF(tz_RcpC(zero), asfloat(0x7F7FFFFFu));
	EQF(tz_RcpC(nzero), asfloat(0xFF7FFFFFu));
	EQU(asuint(tz_RcpF(zero)), 0u);
	EQU(asuint(tz_RcpF(nzero)), 0x80000000u);
	EQF(tz_RsqC(zero), asfloat(0x7F7FFFFFu));
	EQU(asuint(tz_RsqF(zero)), 0u);
	EQF(tz_LogC(zero), asfloat(0xFF7FFFFFu));
	EQF(tz_LogC(c2.z), 1.0f);
	EQF(tz_ClampInf(ninf, 3.0f), -3.0f);
	EQF(tz_ClampInf(inf, 3.0f), 3.0f);
	EQF(tz_ClampInf(c2.y, 3.0f), 5.0f);
	EQF(TZ_FLT_MAX, c3.x);
	// MulsPrev2
	EQF(tz_MulsPrev2(c2.z, one, c3.y), -TZ_FLT_MAX);
	EQF(tz_MulsPrev2(c2.z, one, inf), -TZ_FLT_MAX);
	EQF(tz_MulsPrev2(c2.z, one, nan), -TZ_FLT_MAX);
	EQF(tz_MulsPrev2(c2.z, zero, c2.y), -TZ_FLT_MAX);
	EQF(tz_MulsPrev2(c2.z, ninf, c2.y), -TZ_FLT_MAX);
	EQF(tz_MulsPrev2(c2.z, one, c2.y), 10.0f);
	// Dots, max4, dst
	EQF(tz_Dot4(float4(inf, 2, 3, 4), float4(zero, 1, 1, 1)), 9.0f);
	EQF(tz_Dot4(float4(zero, 2, 3, 4), float4(inf, 1, 1, 1)), 9.0f);
	EQF(tz_Dot3(float4(zero, 2, 3, 4), float4(nan, 1, 1, 1)), 5.0f);
	EQF(tz_Dot2Add(float4(2, 2, 3, 4), float4(3, 1, 1, 1), float4(10, 0, 0, 0)), 18.0f);
	EQF(tz_Max4(float4(1, nan, 3, 2)), 3.0f);
	EQF(tz_Max4(float4(5, 1, 2, 3)), 5.0f);
	EQF(tz_Max4(float4(1, 7, 2, 3)), 7.0f);
	EQF(tz_Max4(float4(1, 2, 2, 9)), 9.0f);
	EQB(isNaN(tz_Max4(float4(1, 2, 3, nan))), true);
	EQF4(tz_Dst(float4(9, 2, 3, 9), float4(9, 4, 9, 5)), float4(1, 8, 3, 5));
	EQF4(tz_Dst(float4(9, zero, 3, 9), float4(9, inf, 9, 5)), float4(1, 0, 3, 5));
	// Cube
	EQF4(tz_Cube(float4(1, 0, 1, 1)), float4(-1, 1, 2, 4));
	EQF4(tz_Cube(float4(-1, 0, 1, 1)), float4(-1, -1, -2, 5));
	EQF4(tz_Cube(float4(2, 0, -3, 1)), float4(-1, 2, -6, 1));
	EQF4(tz_Cube(float4(2, 0, 3, 1)), float4(-1, -2, 6, 0));
	EQF4(tz_Cube(float4(2, 0, 1, -3)), float4(-2, 1, -6, 3));
	EQF4(tz_Cube(float4(2, 0, 1, 3)), float4(2, 1, 6, 2));
	EQF4(tz_Cube(float4(0, 0, 2, 2)), float4(0, 2, 4, 2));
	EQF4(float4(tz_CubeDirection(float3(2, 1, nan)), 0), float4(1, 1, -1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, mone)), 0), float4(1, 1, -1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, tz_VSConst(4).x)), 0), float4(-1, 1, -1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, c3.w)), 0), float4(1, 1, 1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, 1)), 0), float4(-1, 1, 1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, 2)), 0), float4(1, 1, -1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, 3)), 0), float4(1, -1, 1, 0));
	EQF4(float4(tz_CubeDirection(float3(2, 1, inf)), 0), float4(-1, 1, -1, 0));
	// Constants
	EQB(tz_BoolConst(130u), true);
	EQB(tz_BoolConst(131u), false);
	EQB(tz_BoolConst(255u), true);
	EQB(tz_BoolConst(2u), false);
	EQU(tz_LoopConst(6u), 0x00FF0110u);
	EQU(tz_TexIndex(31u), 0x80000007u);
	// Swap
	EQU(tz_Swap(0x11223344u + uint(zero), 0u), 0x11223344u);
	EQU(tz_Swap(0x11223344u + uint(zero), 1u), 0x22114433u);
	EQU(tz_Swap(0x11223344u + uint(zero), 2u), 0x44332211u);
	EQU(tz_Swap(0x11223344u + uint(zero), 3u), 0x33441122u);
	EQU(tz_Swap(0x11223344u + uint(zero), 5u), 0x11223344u);
	// Vertex fetch: entries described in the harness
	EQF4(tz_FetchElement(0u, 0u), float4(1.0, 128.0 / 255.0, 1.0 / 255.0, 127.0 / 255.0));
	EQF4(tz_FetchElement(1u, 0u), float4(-1.0 / 127.0, -1.0, 1.0 / 127.0, 1.0));
	EQF4(tz_FetchElement(2u, 0u), float4(-1.0 / 255.0, -1.0, 3.0 / 255.0, 1.0));
	EQF4(tz_FetchElement(3u, 0u), float4(255, 128, 1, 127));
	EQF4(tz_FetchElement(4u, 0u), float4(0, 0, 0, 1));
	EQF4(tz_FetchElement(5u, 0u), float4(-2, 3, 32767, -32768));
	EQF4(tz_FetchElement(6u, 0u), float4(1.5, -2, 3.25, 100));
	EQF4(tz_FetchElement(7u, 0u), float4(1, -2, 0.5, 65504));
	EQF4(tz_FetchElement(8u, 0u), float4(1, 0, 512.0 / 1023.0, 1));
	EQF4(tz_FetchElement(9u, 0u), float4(2047, 1, 1023, 0));
	EQF4(tz_FetchElement(10u, 0u), float4(9, 7, 1, 0));
	EQF4(tz_FetchElement(11u, 0u), float4(7, 9, 0, 0));
	EQF4(tz_FetchElement(12u, 0u), float4(3, 0, 0, 0));
	EQF4(tz_FetchElement(13u, 0u), float4(-1, 1, 0, 0));
	EQF4(tz_FetchElement(14u, 0u), float4(1, 2, 3, 0));
	EQF4(tz_FetchElement(6u, 1u), float4(-1.5, 2, -3.25, -100));
	EQF4(tz_FetchElement(12u, 1u), float4(0.25, 0, 0, 0));
	EQF4(tz_FetchRaw(15u, 0u, 32u, 0, TZ_WORD_8888), float4(1.0, 128.0 / 255.0, 1.0 / 255.0, 127.0 / 255.0));
	EQF4(tz_FetchRaw(15u, 2u, 32u, 0, TZ_WORD_8888), float4(0, 0, 0, 0));
	EQF4(tz_FetchRaw(15u, 2u, 32u, 0, TZ_WORD_8888_0101), float4(0, 1, 0, 1));
	EQF4(tz_FetchRaw(15u, 1u, 32u, -36, TZ_WORD_8888), float4(0, 0, 0, 0));
	EQF4(tz_FetchRaw(15u, 1u, 32u, -32, TZ_WORD_8888), float4(1.0, 128.0 / 255.0, 1.0 / 255.0, 127.0 / 255.0));
	// Fixed function
	float4 pos = float4(1, 2, 3, 4);
	EQF(tz_ClipDistance(pos, 0u), 10.0f);
	EQF(tz_ClipDistance(pos, 1u), 1.0f);
	EQF(tz_ClipDistance(pos, 2u), -4.0f);
	EQF(tz_ClipDistance(pos, 5u), 1.0f);
	EQF(tz_SwizzleComponent(float4(1, 2, 3, 4), 3u), 4.0f);
	EQF(tz_SwizzleComponent(float4(1, 2, 3, 4), 5u), 1.0f);
	EQF(tz_SwizzleComponent(float4(1, 2, 3, 4), 6u), 0.0f);
	EQF(tz_SwizzleComponent(float4(1, 2, 3, 4), 7u), 0.0f);
	EQF(tz_UnpackPacked(0x000000FFu, 0u, 8u, 0x40u), -1.0f / 127.0f);
	EQF(tz_Unpack32(0xFFFFFFFFu, 0x40u), -1.0f / 2147483647.0f);
	EQF(tz_Unpack32(0xFFFFFFFFu, 0x140u), -0.5f / 2147483647.5f);
	EQF(tz_Unpack32(0xFFFFFFFFu, 0x0u), 1.0f);
	EQF(tz_Unpack32(0xFFFFFFFFu, 0xC0u), -1.0f);
	EQU(tz_VertexFormatDwords(57u), 3u);
	EQU(tz_VertexFormatDesc(6u), 0x04208208u);
}
