// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.
// Microcode hash 55DA62DCBF05446F
#define TZ_PIXEL_SHADER 1
// (prelude)
// piece: TZPixelConstants tz_PC
// piece: TZDrawConstants tz_Bool tz_Loop tz_TextureIndex tz_VSSampler tz_PSSampler tz_VertexFetch tz_ClipPlane tz_NdcScale tz_NdcOffset tz_Flags
// piece: tz_BoolConst
// piece: tz_Ne
// piece: tz_IsNumber
// piece: tz_IsNumber4
// piece: tz_Ge
// piece: tz_Max
// piece: tz_AlphaTest
// piece: always

// Constant table:
//   g_Branch                         bool    b12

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

	uint pc = 0;
	uint tzLoopIt[4] = { 0, 0, 0, 0 };
	uint tzLoopConst[4] = { 0, 0, 0, 0 };
	int tzLoopBase[4] = { 0, 0, 0, 0 };
	uint tzLoopDepth = 0;
	uint tzCallStack[4] = { 0, 0, 0, 0 };
	uint tzCallDepth = 0;
	uint tzBudget = 0x1000000u;
	[loop] while (pc != 0xFFFFFFFFu && tzBudget != 0u)
	{
		tzBudget--;
		switch (pc)
		{
		case 0:
		{
			if (true)
			{ tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 4u; }
			else pc = 0x1u;
			break;
		}
		case 1:
		{
			if (p0)
			{ tzCallStack[tzCallDepth & 3] = 0x2u; tzCallDepth++; pc = 6u; }
			else pc = 0x2u;
			break;
		}
		case 2:
		{
			{
				float4 kv1 = r1.xyzw;
				float4 kv2 = r1.xyzw;
				float4 kvr = tz_Max(kv1, kv2);
				oC0.xyzw = kvr.xyzw;
			}
			tz_AlphaTest(oC0.w);
			return;
			pc = 0x3u;
			break;
		}
		case 3:
		{
			pc = 0x4u;
			break;
		}
		case 4:
		{
			{
				float4 ksv = r0;
				float ka_ = ksv.x;
				float kb_ = ksv.x;
				bool ksp = tz_Ne(ka_, 0.0);
				ps = select(ksp, 0.0, 1.0);
				p0 = ksp;
				r2.x = ps;
			}
			pc = 0x5u;
			break;
		}
		case 5:
		{
			if (!tz_BoolConst(140))
			{ tzCallStack[tzCallDepth & 3] = 0x6u; tzCallDepth++; pc = 6u; }
			else pc = 0x6u;
			break;
		}
		case 6:
		{
			{
				float4 kv1 = tz_PC[4].xyzw;
				float4 kv2 = tz_PC[4].xyzw;
				float4 kvr = tz_Max(kv1, kv2);
				r1.xyzw = kvr.xyzw;
			}
			pc = 0x7u;
			break;
		}
		case 7:
		{
			if (tzCallDepth != 0) { tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; } else pc = 0xFFFFFFFFu;
			break;
		}
		default:
			pc = 0xFFFFFFFFu;
			break;
		}
	}
	tz_AlphaTest(oC0.w);
}
