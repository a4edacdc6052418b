// Every field of the Xenos microcode that the tool reads, cut out at one place.
// Control-flow instructions are 48-bit values held in the low bits of a
// uint64_t; fetch and ALU instructions are the three words of one 96-bit slot.
#pragma once

#include <cstdint>

namespace quillwork {

constexpr uint32_t bits(uint32_t word, unsigned first, unsigned count) {
  return (word >> first) & ((count >= 32) ? 0xFFFFFFFFu : ((1u << count) - 1u));
}
constexpr bool bit(uint32_t word, unsigned index) { return ((word >> index) & 1u) != 0; }

// ---------------------------------------------------------------------------
// Control flow

// The two 48-bit control-flow instructions packed into one slot.
constexpr uint64_t firstControlFlow(uint32_t w0, uint32_t w1) {
  return uint64_t(w0) | (uint64_t(w1 & 0xFFFFu) << 32);
}
constexpr uint64_t secondControlFlow(uint32_t w1, uint32_t w2) {
  return uint64_t((w1 >> 16) | (w2 << 16)) | (uint64_t(w2 >> 16) << 32);
}

enum CfOpcode : uint32_t {
  kCfNop = 0,
  kCfExec = 1,
  kCfExecEnd = 2,
  kCfCondExec = 3,
  kCfCondExecEnd = 4,
  kCfCondExecPred = 5,
  kCfCondExecPredEnd = 6,
  kCfLoopStart = 7,
  kCfLoopEnd = 8,
  kCfCondCall = 9,
  kCfReturn = 10,
  kCfCondJump = 11,
  kCfAlloc = 12,
  kCfCondExecPredClean = 13,
  kCfCondExecPredCleanEnd = 14,
  kCfMarkVsFetchDone = 15,
};

struct CfWord {
  uint64_t v = 0;
  uint32_t low() const { return uint32_t(v); }
  uint32_t high() const { return uint32_t(v >> 32) & 0xFFFFu; }
  uint32_t field(unsigned first, unsigned count) const {
    return uint32_t((v >> first) & ((uint64_t(1) << count) - 1));
  }

  uint32_t opcode() const { return field(44, 4); }
  bool isExec() const {
    uint32_t op = opcode();
    return (op >= 1 && op <= 6) || op == 13 || op == 14;
  }
  // A conditional exec that tests a bool constant (cexec, cexec_clean and
  // their _end forms) or the predicate (pexec, pexec_end).
  bool execTestsBool() const {
    uint32_t op = opcode();
    return op == 3 || op == 4 || op == 13 || op == 14;
  }
  bool execTestsPredicate() const {
    uint32_t op = opcode();
    return op == 5 || op == 6;
  }
  bool endsProgram() const {
    uint32_t op = opcode();
    return op == 2 || op == 4 || op == 6 || op == 14;
  }
  // exec fields
  uint32_t execAddress() const { return field(0, 12); }
  uint32_t execCount() const { return field(12, 3); }
  uint32_t execSequence() const { return field(16, 12); }
  // Instruction k of the block (0-5) is a fetch; the sequence has no pair
  // for a seventh, which is always an ALU instruction.
  bool execIsFetch(unsigned k) const { return field(16 + 2 * k, 1) != 0; }
  uint32_t boolConstant() const { return field(34, 8); }
  uint32_t condition() const { return field(42, 1); }
  // loop fields
  uint32_t loopAddress() const { return field(0, 13); }
  uint32_t loopConstant() const { return field(16, 5); }
  bool predicatedBreak() const { return field(21, 1) != 0; }
  // loop start: begin at the current raw loop index instead of the constant's start
  bool keepLoopIndex() const { return field(13, 1) != 0; }
  // call and jump fields
  uint32_t jumpAddress() const { return field(0, 13); }
  bool unconditional() const { return field(13, 1) != 0; }
  bool predicated() const { return field(14, 1) != 0; }
};

// ---------------------------------------------------------------------------
// Fetch instructions

enum FetchOpcode : uint32_t {
  kFetchVertex = 0,
  kFetchTexture = 1,
  kFetchGetBorderColorFraction = 16,
  kFetchGetComputedLod = 17,
  kFetchGetGradients = 18,
  kFetchGetWeights = 19,
  kFetchSetLod = 24,
  kFetchSetGradientsH = 25,
  kFetchSetGradientsV = 26,
};

struct FetchWords {
  uint32_t w0 = 0, w1 = 0, w2 = 0;

  uint32_t opcode() const { return bits(w0, 0, 5); }
  uint32_t sourceRegister() const { return bits(w0, 5, 6); }
  bool sourceRelative() const { return bit(w0, 11); }
  uint32_t destRegister() const { return bits(w0, 12, 6); }
  bool destRelative() const { return bit(w0, 18); }
  uint32_t fetchConstant() const { return bits(w0, 20, 5); }
  uint32_t destSwizzle() const { return bits(w1, 0, 12); }
  // Destination component i (0 x ... 3 w): 0-3 take that source component,
  // 4 and 6 write 0.0, 5 writes 1.0, 7 leaves it unchanged.
  uint32_t destSwizzleComponent(unsigned i) const { return bits(destSwizzle(), 3 * i, 3); }
  bool predicated() const { return bit(w1, 31); }
  uint32_t predicateCondition() const { return bits(w2, 31, 1); }

  // vertex fetch
  uint32_t sourceComponent() const { return bits(w0, 30, 2); }
  bool indexRounded() const { return bit(w1, 15); }
  bool isMiniFetch() const { return bit(w1, 30); }

  // texture fetch family
  bool unnormalizedCoordinates() const { return bit(w0, 25); }
  // Two bits per coordinate component (x, y, z), each naming a source
  // component directly (0 x ... 3 w), unlike the relative ALU swizzles.
  uint32_t sourceSwizzle() const { return bits(w0, 26, 6); }
  uint32_t sourceSwizzleComponent(unsigned i) const { return bits(sourceSwizzle(), 2 * i, 2); }
  uint32_t magFilter() const { return bits(w1, 12, 2); }
  uint32_t minFilter() const { return bits(w1, 14, 2); }
  uint32_t mipFilter() const { return bits(w1, 16, 2); }
  uint32_t anisoFilter() const { return bits(w1, 18, 3); }
  uint32_t volMagFilter() const { return bits(w1, 24, 2); }
  uint32_t volMinFilter() const { return bits(w1, 26, 2); }
  bool computedLod() const { return bit(w1, 28); }
  bool registerLod() const { return bit(w1, 29); }
  bool registerGradients() const { return bit(w2, 0); }
  int32_t lodBias() const { return signExtend(bits(w2, 2, 7), 7); }  // sixteenths
  uint32_t dimension() const { return bits(w2, 14, 2); }
  int32_t offsetX() const { return signExtend(bits(w2, 16, 5), 5); }  // half texels
  int32_t offsetY() const { return signExtend(bits(w2, 21, 5), 5); }
  int32_t offsetZ() const { return signExtend(bits(w2, 26, 5), 5); }

  static constexpr int32_t signExtend(uint32_t value, unsigned width) {
    uint32_t sign = 1u << (width - 1);
    return int32_t(value ^ sign) - int32_t(sign);
  }
};

// ---------------------------------------------------------------------------
// ALU instructions

// Vector opcodes (word 2, bits 24-28); 30 and 31 do not exist.
enum VectorOpcode : uint32_t {
  kVectorAdd = 0,
  kVectorMul = 1,
  kVectorMax = 2,
  kVectorMin = 3,
  kVectorSetEq = 4,
  kVectorSetGt = 5,
  kVectorSetGe = 6,
  kVectorSetNe = 7,
  kVectorFrac = 8,
  kVectorTrunc = 9,
  kVectorFloor = 10,
  kVectorMad = 11,
  kVectorCndEq = 12,
  kVectorCndGe = 13,
  kVectorCndGt = 14,
  kVectorDot4 = 15,
  kVectorDot3 = 16,
  kVectorDot2Add = 17,
  kVectorCube = 18,
  kVectorMax4 = 19,
  kVectorPredSetEqPush = 20,
  kVectorPredSetNePush = 21,
  kVectorPredSetGtPush = 22,
  kVectorPredSetGePush = 23,
  kVectorKillEq = 24,
  kVectorKillGt = 25,
  kVectorKillGe = 26,
  kVectorKillNe = 27,
  kVectorDst = 28,
  kVectorMaxA = 29,
  kVectorOpcodeCount = 32,
};

// Scalar opcodes (word 0, bits 26-31); 41 and 51-63 do not exist.
enum ScalarOpcode : uint32_t {
  kScalarAdd = 0,
  kScalarAddPrev = 1,
  kScalarMul = 2,
  kScalarMulPrev = 3,
  kScalarMulPrev2 = 4,
  kScalarMax = 5,
  kScalarMin = 6,
  kScalarSetEq = 7,
  kScalarSetGt = 8,
  kScalarSetGe = 9,
  kScalarSetNe = 10,
  kScalarFrac = 11,
  kScalarTrunc = 12,
  kScalarFloor = 13,
  kScalarExp = 14,
  kScalarLogClamp = 15,
  kScalarLog = 16,
  kScalarRcpClamp = 17,
  kScalarRcpFixed = 18,
  kScalarRcp = 19,
  kScalarRsqClamp = 20,
  kScalarRsqFixed = 21,
  kScalarRsq = 22,
  kScalarMaxA = 23,
  kScalarMaxAFloor = 24,
  kScalarSub = 25,
  kScalarSubPrev = 26,
  kScalarPredSetEq = 27,
  kScalarPredSetNe = 28,
  kScalarPredSetGt = 29,
  kScalarPredSetGe = 30,
  kScalarPredSetInv = 31,
  kScalarPredSetPop = 32,
  kScalarPredSetClear = 33,
  kScalarPredSetRestore = 34,
  kScalarKillEq = 35,
  kScalarKillGt = 36,
  kScalarKillGe = 37,
  kScalarKillNe = 38,
  kScalarKillOne = 39,
  kScalarSqrt = 40,
  kScalarMulConst0 = 42,
  kScalarMulConst1 = 43,
  kScalarAddConst0 = 44,
  kScalarAddConst1 = 45,
  kScalarSubConst0 = 46,
  kScalarSubConst1 = 47,
  kScalarSin = 48,
  kScalarCos = 49,
  kScalarRetainPrev = 50,
  kScalarOpcodeCount = 64,
};

constexpr bool isKnownVectorOpcode(uint32_t opcode) { return opcode < 30; }
constexpr bool isKnownScalarOpcode(uint32_t opcode) { return opcode <= 50 && opcode != 41; }

// The sources a vector operation reads, from source 1 on; 0 for the opcodes
// that are not instructions.
constexpr uint32_t vectorSourceCount(uint32_t opcode) {
  switch (opcode) {
    case kVectorFrac:
    case kVectorTrunc:
    case kVectorFloor:
    case kVectorCube:
    case kVectorMax4:
      return 1;
    case kVectorMad:
    case kVectorCndEq:
    case kVectorCndGe:
    case kVectorCndGt:
    case kVectorDot2Add:
      return 3;
    default:
      return isKnownVectorOpcode(opcode) ? 2 : 0;
  }
}

// Export registers (the vector destination of an exporting instruction).
enum ExportRegister : uint32_t {
  kExportColor0 = 0,           // pixel shaders: colour targets 0-3
  kExportInterpolator0 = 0,    // vertex shaders: interpolator registers 0-15
  kExportMemory0 = 32,         // memory export 32-37, both stages
  kExportMemoryLast = 37,
  kExportDepth = 61,           // pixel shaders
  kExportPosition = 62,        // vertex shaders
  kExportMisc = 63,            // vertex shaders: point size and friends
};

constexpr bool isMemoryExport(uint32_t reg) { return reg >= kExportMemory0 && reg <= kExportMemoryLast; }

struct AluWords {
  uint32_t w0 = 0, w1 = 0, w2 = 0;

  uint32_t vectorDest() const { return bits(w0, 0, 6); }
  bool vectorDestRelative() const { return bit(w0, 6); }
  bool constantAbsolute() const { return bit(w0, 7); }
  uint32_t scalarDest() const { return bits(w0, 8, 6); }
  // Also: when exporting, components in neither write mask are written with 0.0.
  bool scalarDestRelative() const { return bit(w0, 14); }
  bool exports() const { return bit(w0, 15); }
  uint32_t vectorWriteMask() const { return bits(w0, 16, 4); }
  uint32_t scalarWriteMask() const { return bits(w0, 20, 4); }
  bool vectorClamp() const { return bit(w0, 24); }
  bool scalarClamp() const { return bit(w0, 25); }
  uint32_t scalarOpcode() const { return bits(w0, 26, 6); }

  // operand 1-3
  uint32_t swizzle(unsigned operand) const { return bits(w1, 8 * (3 - operand), 8); }
  bool negate(unsigned operand) const { return bit(w1, 27 - operand); }
  uint32_t predicateCondition() const { return bits(w1, 27, 1); }
  bool predicated() const { return bit(w1, 28); }
  bool constantAddressAbsolute() const { return bit(w1, 29); }
  bool secondConstantRelative() const { return bit(w1, 30); }
  bool firstConstantRelative() const { return bit(w1, 31); }
  uint32_t registerByte(unsigned operand) const { return bits(w2, 8 * (3 - operand), 8); }
  uint32_t vectorOpcode() const { return bits(w2, 24, 5); }
  // true: a temporary, false: a constant
  bool selectsTemporary(unsigned operand) const { return bit(w2, 32 - operand); }

  // The temporary operand of the scalar operations 42-47, which take their
  // constant from source 3 and pack the register number into spare bits.
  uint32_t scalarConstantOpRegister() const {
    return (w1 & 0x3Cu) | (scalarOpcode() & 1u) | ((w2 >> 28) & 2u);
  }
};

// Fields of a register byte that names a temporary.
constexpr uint32_t registerNumber(uint32_t registerByte) { return registerByte & 0x3Fu; }
constexpr bool registerRelative(uint32_t registerByte) { return (registerByte & 0x40u) != 0; }
constexpr bool registerAbsolute(uint32_t registerByte) { return (registerByte & 0x80u) != 0; }

// Swizzle field i names source component (i + field i) & 3.
constexpr uint32_t swizzleComponent(uint32_t swizzle, unsigned i) {
  return (i + bits(swizzle, 2 * i, 2)) & 3u;
}

inline bool isScalarConstantOp(uint32_t scalarOpcode) {
  return scalarOpcode >= 42 && scalarOpcode <= 47;
}

// ---------------------------------------------------------------------------
// Loop constants (the 32-bit words a loop instruction names)

struct LoopConstantWord {
  uint32_t value = 0;
  uint32_t count() const { return bits(value, 0, 8); }
  uint32_t start() const { return bits(value, 8, 8); }
  int32_t step() const { return FetchWords::signExtend(bits(value, 16, 8), 8); }
};

}  // namespace quillwork
