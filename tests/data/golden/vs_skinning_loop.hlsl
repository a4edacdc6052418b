// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.
// Microcode hash A8723B0577BE53E3
#define TZ_VERTEX_SHADER 1
// (prelude)
// piece: TZVertexConstants tz_VC
// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// piece: tz_Buffer
// piece: TZPointSize
// piece: tz_VSConst
// piece: tz_IsNumber
// piece: tz_IsNumber4
// piece: tz_Ge
// piece: tz_IsTiny4
// piece: tz_Mul
// piece: tz_Max
// piece: tz_Swap
// piece: tz_VertexFormatTable
// piece: tz_VertexFormatDwordTable
// piece: tz_VertexFormatDwords
// piece: tz_VertexFormatDesc
// piece: tz_UnpackPacked
// piece: tz_Unpack32
// piece: tz_DecodeVertex
// piece: tz_SwizzleComponent
// piece: tz_ApplyElementSwizzle
// piece: tz_LoadVertex
// piece: tz_FetchElement
// piece: tz_ClipDistance
// piece: always

// Constant table:
//   g_Bones                          float4  c16-19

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
	uint iVertexId : SV_VertexID,
	out float4 oPos : SV_Position,
	out float4 oT0 : TEXCOORD0,
	out float4 oT1 : TEXCOORD1,
	out float4 oT2 : TEXCOORD2,
	out float4 oT3 : TEXCOORD3,
	out float4 oT4 : TEXCOORD4,
	out float4 oT5 : TEXCOORD5,
	out float4 oT6 : TEXCOORD6,
	out float4 oT7 : TEXCOORD7,
	out float4 oT8 : TEXCOORD8,
	out float4 oT9 : TEXCOORD9,
	out float4 oT10 : TEXCOORD10,
	out float4 oT11 : TEXCOORD11,
	out float4 oT12 : TEXCOORD12,
	out float4 oT13 : TEXCOORD13,
	out float4 oT14 : TEXCOORD14,
	out float4 oT15 : TEXCOORD15,
	out float4 oD0 : COLOR0,
	out float4 oD1 : COLOR1,
	out float4 oP1 : QWPOS1,
	out float4 oP2 : QWPOS2,
	out float4 oClip0 : SV_ClipDistance0,
	out float2 oClip1 : SV_ClipDistance1
#ifdef __spirv__
	, out TZPointSize oPointSize
#endif
)
{
	float4 r0 = 0.0;
	float4 r1 = 0.0;
	float4 r2 = 0.0;
	float4 r3 = 0.0;
	float4 r4 = 0.0;
	float4 r5 = 0.0;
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
	oPos = 0.0;
#ifdef __spirv__
	oPointSize.size = 1.0;
#endif
	oT0 = 0.0;
	oT1 = 0.0;
	oT2 = 0.0;
	oT3 = 0.0;
	oT4 = 0.0;
	oT5 = 0.0;
	oT6 = 0.0;
	oT7 = 0.0;
	oT8 = 0.0;
	oT9 = 0.0;
	oT10 = 0.0;
	oT11 = 0.0;
	oT12 = 0.0;
	oT13 = 0.0;
	oT14 = 0.0;
	oT15 = 0.0;
	oD0 = 0.0;
	oD1 = 0.0;
	oP1 = 0.0;
	oP2 = 0.0;
	float4 oMisc = 0.0;
	float4 oUnlinked = 0.0;
	r0.x = float(iVertexId);
	float4 tzIn[2];
	[loop] for (uint kb = 0; kb < 2u; kb++)
		tzIn[kb] = tz_FetchElement(kb, iVertexId);

	r1.x = tzIn[0].x;
	r1.y = tzIn[0].y;
	r1.z = tzIn[0].z;
	r1.w = 1.0;
	r2.x = tzIn[1].x;
	r2.y = tzIn[1].y;
	r2.z = 0.0;
	r2.w = 1.0;
	{
		float4 kv1 = tz_VC[0].xxxx;
		float4 kv2 = tz_VC[0].xxxx;
		float4 kvr = tz_Max(kv1, kv2);
		r5.xyzw = kvr.xyzw;
	}
	{
		int tzSavedAL0 = aL;
		int tzSavedRawAL0 = tzRawAL;
		uint tzLoop0 = 0x10004u;
		int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
		[loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
		{
			tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
			aL = clamp(tzRawAL, -256, 256);
			{
				float4 kv1 = r1.xyzw;
				float4 kv2 = tz_VSConst(16 + aL).xyzw;
				float4 kv3 = r5.xyzw;
				float4 kvr = tz_Mul(kv1, kv2) + kv3;
				r5.xyzw = kvr.xyzw;
			}
		}
		aL = tzSavedAL0;
		tzRawAL = tzSavedRawAL0;
	}
	{
		float4 kv1 = r5.xyzw;
		float4 kv2 = r5.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oPos.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oT0.xyzw = kvr.xyzw;
	}
	oClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), tz_ClipDistance(oPos, 3));
	oClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));
	oPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;
	return;
}
