// A shader's microcode as text a person reads beside the HLSL written for it:
// the microcode notation (docs/microcode_notation.md), which the test
// assembler reads back to the same words. Every bit has a place on some
// line: fields the notation has no name for are written as raw bits, values
// that are not instructions by number (vop30, sop41, fetch2), so microcode
// the analysis rejects is listed as fully as any other. The container's
// facts and the analysis's verdict are `;` comments.
#pragma once

#include <string>

#include "container/shader_container.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// One control-flow instruction as a line of the notation. Without
// withExecFields an exec leaves out its address, count and sequence, as the
// notation's block form does (the block below it gives them).
std::string controlFlowLine(CfWord cf, bool withExecFields = true);

// One ALU instruction. Exports are named by the stage's registers (oC0 in a
// pixel shader, oPos in a vertex shader); sources that neither operation
// reads and whose fields are all 0 are left out, as the notation allows.
std::string aluLine(const AluWords& alu, bool isPixelShader);

// One vertex or texture-family fetch.
std::string fetchLine(const FetchWords& fetch);

// The listing of a container: its facts, the analysis's verdict, then the
// control-flow program with each exec's instructions under it, placed by
// slot, and last the slots no exec runs. Where the analysis stops, a comment
// says so and why.
std::string disassembleContainer(const ShaderContainer& container);

}  // namespace quillwork
