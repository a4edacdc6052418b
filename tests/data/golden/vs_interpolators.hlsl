// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.
// Microcode hash 4DE3D92D619E00A6
#define TZ_VERTEX_SHADER 1
// (prelude)
// piece: TZVertexConstants tz_VC
// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// piece: tz_Buffer
// piece: TZPointSize
// piece: tz_IsNumber
// piece: tz_IsNumber4
// piece: tz_Ge
// piece: tz_Rcp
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
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oPos.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oT0.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oT7.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oD0.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oD1.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oP1.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oP2.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oT15.x = kvr.x;
	}
	{
		float4 kv1 = r2.xyzw;
		float4 kv2 = r2.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oUnlinked.xyzw = kvr.xyzw;
	}
	{
		float4 kv1 = r1.xyzw;
		float4 kv2 = r1.xyzw;
		float4 kvr = tz_Max(kv1, kv2);
		oMisc.x = kvr.x;
	}
	{
		float4 kv1 = tz_VC[0].xyzw;
		float4 kv2 = tz_VC[0].xyzw;
		float4 kvr = kv1 + kv2;
		float4 ksv = r1;
		float ka_ = ksv.w;
		float kb_ = ksv.x;
		ps = tz_Rcp(ka_);
		oT3.xy = kvr.xy;
		oT3.z = ps;
		oT3.w = 0.0;
	}
	oClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), tz_ClipDistance(oPos, 3));
	oClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));
	oPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;
	return;
}
