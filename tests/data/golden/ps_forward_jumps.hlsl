// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.
// Microcode hash 96211B70500BD69F
#define TZ_PIXEL_SHADER 1
// (prelude)
// piece: TZPixelConstants tz_PC
// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// piece: tz_Tex2D
// piece: tz_Sampler
// piece: tz_BoolConst
// piece: tz_TexIndex
// piece: tz_PSSamplerState
// piece: tz_Ne
// piece: tz_IsNumber
// piece: tz_IsNumber4
// piece: tz_Ge
// piece: tz_IsTiny4
// piece: tz_Mul
// piece: tz_Max
// piece: tz_AlphaTest
// piece: always

// Constant table:
//   g_UseTint                        bool    b1
//   g_Diffuse                        sampler s0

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

	{
		uint kti = tz_TexIndex(0);
		SamplerState kts = tz_PSSamplerState(0);
		float4 kt = float4(0.0, 0.0, 0.0, 0.0);
		float2 kc = r0.xy;
		Texture2D<float4> kto = tz_Tex2D[kti];
		kt = kto.SampleLevel(kts, kc, 0.0);
		r1.x = kt.x;
		r1.y = kt.y;
		r1.z = kt.z;
		r1.w = kt.w;
	}
	if (!tz_BoolConst(129))
	{
		{
			float4 kv1 = r1.xyzw;
			float4 kv2 = tz_PC[3].xyzw;
			float4 kvr = tz_Mul(kv1, kv2);
			r1.xyzw = kvr.xyzw;
		}
		if (p0)
		{
		}
	}
	{
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oC0.xyzw = kvr.xyzw;
	}
	if (false)
	{
		if (true)
		{
			{
				float4 kv1 = r0.xyzw;
				float4 kv2 = r0.xyzw;
				float4 kvr = tz_Max(kv1, kv2);
				oC0.xyzw = kvr.xyzw;
			}
			tz_AlphaTest(oC0.w);
			return;
		}
	}
	tz_AlphaTest(oC0.w);
}
