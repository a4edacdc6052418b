// The names the microcode notation gives opcodes: what the test assembler
// reads and the disassembler writes. Every opcode value has a name; values
// that are not instructions are named by number (vop30, sop41, fetch2) so
// that any word can be written down and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillwork {

std::string_view vectorMnemonic(uint32_t opcode);       // 0-31
std::string_view scalarMnemonic(uint32_t opcode);       // 0-63
std::string_view fetchMnemonic(uint32_t opcode);        // 0-31
std::string_view controlFlowMnemonic(uint32_t opcode);  // 0-15

// The opcode a name stands for; nullopt for a name the notation does not have.
std::optional<uint32_t> vectorOpcodeNamed(std::string_view name);
std::optional<uint32_t> scalarOpcodeNamed(std::string_view name);
std::optional<uint32_t> fetchOpcodeNamed(std::string_view name);
std::optional<uint32_t> controlFlowOpcodeNamed(std::string_view name);

}  // namespace quillwork
