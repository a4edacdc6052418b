// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.
// Microcode hash 382F981286A3A440
#define TZ_PIXEL_SHADER 1
// (prelude)
// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// piece: tz_Tex2D
// piece: tz_Sampler
// piece: tz_TexIndex
// piece: tz_PSSamplerState
// piece: tz_Ne
// piece: tz_IsNumber
// piece: tz_IsNumber4
// piece: tz_Ge
// piece: tz_Max
// piece: tz_AlphaTest
// piece: always

// Constant table:
//   g_Base                           sampler s0
//   g_Detail                         sampler s1
//   g_Aniso                          sampler s2

cbuffer TZScaleConstants : register(b3, space0)
{
	float4 tz_RenderScale;
	float4 tz_TexInvScale[32];
};

uint2 tz_GuestSize(uint2 hostSize, uint slot)
{
	return uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);
}

void main(
	float4 iPos : SV_Position,
	float4 iT0 : TEXCOORD0,
	float4 iT1 : TEXCOORD1,
	float4 iT2 : TEXCOORD2,
	float4 iT3 : TEXCOORD3,
	float4 iT4 : TEXCOORD4,
	float4 iT5 : TEXCOORD5,
	float4 iT6 : TEXCOORD6,
	float4 iT7 : TEXCOORD7,
	float4 iT8 : TEXCOORD8,
	float4 iT9 : TEXCOORD9,
	float4 iT10 : TEXCOORD10,
	float4 iT11 : TEXCOORD11,
	float4 iT12 : TEXCOORD12,
	float4 iT13 : TEXCOORD13,
	float4 iT14 : TEXCOORD14,
	float4 iT15 : TEXCOORD15,
	float4 iD0 : COLOR0,
	float4 iD1 : COLOR1,
	float4 iP1 : QWPOS1,
	float4 iP2 : QWPOS2,
	bool iFace : SV_IsFrontFace,
	out float4 oC0 : SV_Target0)
{
	float4 r0 = 0.0;
	float4 r1 = 0.0;
	float4 r2 = 0.0;
	float4 r3 = 0.0;
	float4 r4 = 0.0;
	float4 r5 = 0.0;
	float4 r6 = 0.0;
	float4 r7 = 0.0;
	float4 r8 = 0.0;
	float4 r9 = 0.0;
	float4 r10 = 0.0;
	int a0 = 0;
	int aL = 0;
	int tzRawAL = 0;
	bool p0 = false;
	float ps = 0.0;
	uint vfIndex = 0;
	uint vfBinding = 0;
	uint vfStride = 0;
	float tzTexLod = 0.0;
	float3 tzGradH = 0.0;
	float3 tzGradV = 0.0;
	float4 oMemExport = 0.0;
	oC0 = 0.0;
	float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);
	r0 = iT0;
	r1 = iT1;
	r2 = iT2;
	r3 = iT3;

	tzTexLod = r1.z;
	tzGradH = r2.xyz;
	tzGradV = r3.xyz;
	{
		uint kti = tz_TexIndex(0);
		SamplerState kts = tz_PSSamplerState(0);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleBias(kts, kc, clamp(0.5, -16.0, 15.99));
		r4.x = kt.x;
		r4.y = kt.y;
		r4.z = kt.z;
		r4.w = kt.w;
	}
	{
		uint kti = tz_TexIndex(0);
		SamplerState kts = tz_PSSamplerState(0);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleBias(kts, kc, clamp(tzTexLod + -0.25, -16.0, 15.99));
		r5.x = kt.x;
		r5.y = kt.y;
		r5.z = kt.z;
		r5.w = kt.w;
	}
	{
		uint kti = tz_TexIndex(0);
		SamplerState kts = tz_PSSamplerState(0);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.yx;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleLevel(kts, kc, tzTexLod);
		r6.x = kt.x;
		r6.y = kt.y;
		r6.z = kt.z;
		r6.w = 1.0;
	}
	{
		uint kti = tz_TexIndex(0);
		SamplerState kts = tz_PSSamplerState(1);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleGrad(kts, kc, tzGradH.xy * 2, tzGradV.xy * 2);
		r7.x = kt.x;
		r7.y = kt.y;
		r7.z = kt.z;
		r7.w = kt.w;
	}
	{
		uint kti = tz_TexIndex(1);
		SamplerState kts = tz_PSSamplerState(2);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		uint2 ktd;
		kto.GetDimensions(ktd.x, ktd.y);
		ktd.xy = tz_GuestSize(ktd.xy, 1);
		kc += float2(1, -0.5) / float2(ktd);
		kt = kto.Sample(kts, kc);
		r8.x = kt.x;
		r8.y = kt.y;
		r8.z = kt.z;
		r8.w = kt.w;
	}
	{
		uint kti = tz_TexIndex(1);
		SamplerState kts = tz_PSSamplerState(3);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		uint2 ktd;
		kto.GetDimensions(ktd.x, ktd.y);
		ktd.xy = tz_GuestSize(ktd.xy, 1);
		kc /= float2(ktd);
		kt = kto.SampleLevel(kts, kc, 0.0);
		r9.x = kt.w;
	}
	{
		uint kti = tz_TexIndex(2);
		SamplerState kts = tz_PSSamplerState(4);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleLevel(kts, kc, 0.0);
		r10.x = kt.x;
		r10.y = kt.y;
	}
	{
		float4 kv1 = r4.xyzw;
		float4 kv2 = r5.xyzw;
		float4 kvr = kv1 + kv2;
		r4.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r4.xyzw;
		float4 kv2 = r6.xyzw;
		float4 kvr = kv1 + kv2;
		r4.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r4.xyzw;
		float4 kv2 = r7.xyzw;
		float4 kvr = kv1 + kv2;
		r4.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r4.xyzw;
		float4 kv2 = r8.xyzw;
		float4 kvr = kv1 + kv2;
		r4.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r4.xyzw;
		float4 kv2 = r4.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oC0.xyzw = kvr.xyzw;
	}
	tz_AlphaTest(oC0.w);
	return;
}
