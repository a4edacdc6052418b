// A reference interpreter of Xenos shader microcode: the ALU instructions,
// the vertex fetches and the control-flow program that runs them. It is
// written from the console's rules (the float rules the prelude implements,
// the operand, write-mask and export rules of the ALU, the vertex formats and
// byte orders of the fetch, the loop, call and predicate rules of the control
// flow), not from the translator, so that a translated shader executed on a
// GPU can be compared with it instruction by instruction.
//
//   AluInterpreter machine(program, inputs);
//   while (const StepRecord* step = machine.step()) {
//     // step->slot, the registers it changed, what it read
//   }
//   machine.outcome();  // killed, outputs, or why it stopped
//
// Vertex fetches read the vertex fetch table and guest memory of the draw in
// binding mode, as a renderer fills them; texture fetches are not
// interpreted: a shader reaching one stops with an error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "microcode/microcode_fields.h"
#include "container/shader_program.h"
#include "tzshaders/abi.h"

namespace quillwork::test {

using Float4 = std::array<float, 4>;

// ---------------------------------------------------------------------------
// The console's float rules, one function per prelude function of the same
// name (the Direct3D 9 rules the console follows, and the NaN behaviour of
// its comparisons).

namespace xenos {

inline constexpr uint32_t kQuietNaN = 0x7FC00000u;
inline constexpr uint32_t kFltMax = 0x7F7FFFFFu;

bool isNaN(float v);
// Zero or denormal; NaN is never tiny.
bool isTiny(float v);

bool tz_Ne(float a, float b);
bool tz_Ge(float a, float b);
float tz_Muls(float a, float b);
Float4 tz_Mul(const Float4& a, const Float4& b);
float tz_ClampInf(float v, float replacement);
float tz_Exp(float a);
float tz_Log(float a);
float tz_Rcp(float a);
float tz_Rsq(float a);
float tz_Sqrt(float a);
float tz_RcpC(float a);
float tz_RcpF(float a);
float tz_RsqC(float a);
float tz_RsqF(float a);
float tz_LogC(float a);
float tz_MulsPrev2(float a, float b, float previous);
Float4 tz_Max(const Float4& a, const Float4& b);
Float4 tz_Min(const Float4& a, const Float4& b);
float tz_Dot4(const Float4& a, const Float4& b);
float tz_Dot3(const Float4& a, const Float4& b);
float tz_Dot2Add(const Float4& a, const Float4& b, const Float4& c);
float tz_Max4(const Float4& a);
Float4 tz_Dst(const Float4& a, const Float4& b);
Float4 tz_Cube(const Float4& src0);

// The clamp of results to [0, 1]: NaN and -0 give +0.
float saturate(float v);
// The address register value of a float: clamped to -256 ... 255 (NaN
// clamps to the low bound), plus the rounding offset, floored.
int32_t addressValue(float v, float roundingOffset);

}  // namespace xenos

// ---------------------------------------------------------------------------
// Machine

// The element a vertex fetch reads: the binding's entry of the fetch table
// (buffer, offset, stride, format word) over the draw's guest memory, at a
// vertex index. Decoded by the format word's rules: format, signedness,
// normalisation, endian mode, exponent and element swizzle.
Float4 fetchVertexElement(const tzshaders::VertexBinding& entry, const std::vector<std::vector<uint8_t>>& buffers,
                          uint32_t index);

// What a draw hands the shader.
struct DrawInputs {
  std::array<Float4, 256> constants{};      // c0-c255
  std::array<uint32_t, 8> boolConstants{};  // constant n: bit (n & 31) of word n >> 5
  std::array<uint32_t, 32> loopConstants{};  // count bits 0-7, start 8-15, step 16-23 (signed)
  // The twenty interpolator slots: TEXCOORD0-15, COLOR0-1, QWPOS1-2.
  std::array<Float4, 20> interpolators{};
  Float4 position{};  // the host pixel position (SV_Position)
  bool frontFace = true;
  Float4 renderScale{1.0f, 1.0f, 1.0f, 1.0f};  // zw: host to guest pixel factors
  uint32_t alphaFunction = 0;  // 0 off, 1-8 the Direct3D 9 comparisons
  float alphaReference = 0.0f;
  // Vertex shaders: the index they receive in r0.x, the vertex fetch table
  // (binding b is entry b) and the guest memory its buffer indices name.
  uint32_t vertexIndex = 0;
  std::array<tzshaders::VertexBinding, tzshaders::kMaxVertexInputs> vertexFetch{};
  std::vector<std::vector<uint8_t>> buffers;
};

// Targets of a step: a temporary 0-63, an export register as kExportTarget
// plus its number, or none.
inline constexpr uint32_t kExportTarget = 64;
inline constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

// The registers an instruction can change.
struct MachineState {
  std::array<Float4, 64> r{};
  int32_t a0 = 0;
  int32_t aL = 0;
  int32_t rawAL = 0;
  bool p0 = false;
  float ps = 0.0f;
  std::array<Float4, 4> colors{};  // pixel shaders: export registers 0-3
  Float4 depth{};                  // export register 61 (x is the depth)
  Float4 memExport{};              // export registers 32-37, never read
  // Vertex shaders: the position (export 62), the interpolator export
  // registers 0-15, the misc vector (63, never read), and the index of the
  // last full vertex fetch, which a mini fetch reuses.
  Float4 position{};
  std::array<Float4, 16> vertexExports{};
  Float4 misc{};
  uint32_t fetchIndex = 0;
};

// One executed ALU instruction: what it changed, as it is afterwards, and
// what it read.
struct StepRecord {
  uint32_t slot = 0;
  AluWords words;
  uint32_t vectorTarget = kNoTarget;  // the vector destination (or export register)
  uint32_t scalarTarget = kNoTarget;  // the scalar destination (or export register)
  Float4 vectorValue{};
  Float4 scalarValue{};
  uint32_t scalarComponents = 0;  // components of scalarTarget holding the scalar result
  bool p0 = false;
  int32_t a0 = 0;
  int32_t aL = 0;
  float ps = 0.0f;
  // What the instruction read.
  uint32_t operandCount = 0;
  std::array<Float4, 3> operands{};
  bool scalarRead = false;
  float scalarA = 0.0f;
  float scalarB = 0.0f;
  float previousPs = 0.0f;
};

struct Outcome {
  bool ended = false;
  bool killed = false;
  bool killedByInstruction = false;  // a kill operation, not the alpha test
  AluWords killer;                   // that instruction
  std::string error;  // why the interpreter stopped, when it could not go on
  std::array<Float4, 4> colors{};
  float depth = 0.0f;
  uint32_t outputs = 0;  // bit n: oCn is a shader output; bit 4: depth
  size_t steps = 0;
  // Vertex shaders: the exported position and interpolator slots.
  Float4 position{};
  std::array<Float4, 20> interpolators{};
};

class AluInterpreter {
 public:
  // stepLimit bounds the executed instructions and control-flow
  // instructions together; a shader that would run longer stops with an error.
  AluInterpreter(const ShaderProgram& program, const DrawInputs& inputs, size_t stepLimit = 4096);

  // Runs to the next executed ALU instruction and returns its record, or
  // null once the shader has ended (or stopped, see outcome().error).
  const StepRecord* step();

  // Moves the result of a scalar operation the host computes with its own
  // approximations (exp, log, the reciprocals and square roots, sin and cos)
  // before it is stored, so that a caller can see how far the last bits of
  // those results carry: nudge(opcode, operand a, result) returns the value
  // stored instead.
  using ScalarNudge = std::function<float(uint32_t opcode, float a, float result)>;
  void setScalarNudge(ScalarNudge nudge) { nudge_ = std::move(nudge); }
  static bool isApproximated(uint32_t scalarOpcode);

  // The state between steps; a caller following another executor may adopt
  // its values where they agree within a tolerance.
  MachineState& state() { return m_; }
  const Outcome& outcome() const { return outcome_; }

 private:
  struct LoopEntry {
    uint32_t iteration = 0;
    uint32_t constant = 0;
    int32_t base = 0;
  };

  void runControlFlow(uint32_t pc);
  bool runAlu(uint32_t slot);
  void runVertexFetch(uint32_t slot);
  void refreshLoopIndex();
  void finish();
  void kill(const AluWords& a);
  void stop(std::string error);
  Float4 readTemporary(uint32_t registerByte) const;
  Float4 readConstant(uint32_t index, bool relative, bool viaA0) const;
  Float4 sourceValue(const AluWords& a, unsigned operand) const;
  std::array<float, 2> scalarOperands(const AluWords& a, bool constantAndTemporary) const;
  void writeResults(const AluWords& a, const Float4& vector);
  bool boolConstant(uint32_t index) const;
  uint32_t loopConstant(uint32_t index) const;
  Float4& exportRegister(uint32_t reg);

  const ShaderProgram& program_;
  DrawInputs inputs_;
  std::vector<uint64_t> controlFlow_;
  MachineState m_;
  Outcome outcome_;
  StepRecord record_;
  size_t budget_;

  // Where execution stands: the control-flow instruction, and within an
  // exec block the next instruction of it.
  uint32_t pc_ = 0;
  bool inBlock_ = false;
  uint32_t blockNext_ = 0;
  std::array<LoopEntry, 4> loops_{};
  uint32_t loopDepth_ = 0;
  std::array<uint32_t, 4> calls_{};
  uint32_t callDepth_ = 0;

  // Vertex shaders: the slots each interpolator export register feeds.
  std::array<std::vector<uint32_t>, 16> slotsOf_{};
  ScalarNudge nudge_;
};

// The interpolator slot (0-19) a pixel shader input arrives in, or -1 when
// its usage has none.
int interpolatorSlot(const ProgramInterpolator& input);

// One ALU instruction of a pixel shader as a line of the microcode notation,
// for messages.
std::string describeAlu(const AluWords& a);
// The whole program in the notation: each control-flow instruction, the
// instructions of its exec block under it, placed by slot; then the
// program's literal constants as comments.
std::string describeProgram(const ShaderProgram& program);

}  // namespace quillwork::test
