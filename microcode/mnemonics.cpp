/*
 * Translates between opcode numbers and their text names through four constant tables, one per
 * instruction kind. A name's position in its table is its opcode, so the same table serves both
 * directions: number to name is a bounds-checked index, name to number a linear search. The public
 * functions only pick the table. Nothing is modified after compile time, so calls need no order or
 * locking.
 */
#include "microcode/mnemonics.h"

#include <array>

namespace quillwork {
namespace {

// The console's shader disassembly names; vector and scalar names never
// coincide (scalar forms carry an s), so a name alone says which unit it is.
constexpr std::array<std::string_view, 32> kVector = {
    "add",          "mul",          "max",          "min",          "seq",     "sgt",     "sge",     "sne",
    "frc",          "trunc",        "floor",        "mad",          "cnde",    "cndge",   "cndgt",   "dp4",
    "dp3",          "dp2add",       "cube",         "max4",         "setp_eq_push", "setp_ne_push", "setp_gt_push",
    "setp_ge_push", "kill_eq",      "kill_gt",      "kill_ge",      "kill_ne", "dst",     "maxa",    "vop30",
    "vop31",
};

// Order matters here: sop41 holds the gap so that mul_const_0 lands on 42, the value of
// kScalarMulConst0. Leaving a name out would still compile, but each later name would move down
// one opcode and the last entry would become an empty view.
constexpr std::array<std::string_view, 64> kScalar = {
    "adds",        "adds_prev",   "muls",        "muls_prev",   "muls_prev2",  "maxs",       "mins",
    "seqs",        "sgts",        "sges",        "snes",        "frcs",        "truncs",     "floors",
    "exp",         "log_clamp",   "log",         "rcp_clamp",   "rcp_ff",      "rcp",        "rsq_clamp",
    "rsq_ff",      "rsq",         "maxas",       "maxas_floor", "subs",        "subs_prev",  "setp_eq",
    "setp_ne",     "setp_gt",     "setp_ge",     "setp_inv",    "setp_pop",    "setp_clr",   "setp_rstr",
    "kills_eq",    "kills_gt",    "kills_ge",    "kills_ne",    "kills_one",   "sqrt",       "sop41",
    "mul_const_0", "mul_const_1", "add_const_0", "add_const_1", "sub_const_0", "sub_const_1", "sin",
    "cos",         "retain_prev", "sop51",       "sop52",       "sop53",       "sop54",      "sop55",
    "sop56",       "sop57",       "sop58",       "sop59",       "sop60",       "sop61",      "sop62",
    "sop63",
};

constexpr std::array<std::string_view, 32> kFetch = {
    "vfetch",  "tfetch",  "fetch2",  "fetch3",  "fetch4",     "fetch5",  "fetch6",  "fetch7",
    "fetch8",  "fetch9",  "fetch10", "fetch11", "fetch12",    "fetch13", "fetch14", "fetch15",
    "getbcf",  "getlod",  "getgrad", "getweights", "fetch20", "fetch21", "fetch22", "fetch23",
    "setlod",  "setgradh", "setgradv", "fetch27", "fetch28",  "fetch29", "fetch30", "fetch31",
};

constexpr std::array<std::string_view, 16> kControlFlow = {
    "nop",  "exec", "exec_end", "cexec", "cexec_end", "pexec",       "pexec_end",       "loop",
    "endloop", "call", "ret",   "jmp",   "alloc",     "cexec_clean", "cexec_clean_end", "vfetch_done",
};

// Matches the whole name, case included. Names must be unique within a table, since the first
// match wins and a repeated name would read back as the lower opcode.
template <size_t N>
std::optional<uint32_t> find(const std::array<std::string_view, N>& table, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == name) return uint32_t(i);
  }
  return std::nullopt;
}

// An opcode past the table gives an empty view, for example 32 in kVector. Returned views point at
// string literals, so they stay valid for the whole run.
template <size_t N>
std::string_view at(const std::array<std::string_view, N>& table, uint32_t opcode) {
  return opcode < N ? table[opcode] : std::string_view();
}

}  // namespace

std::string_view vectorMnemonic(uint32_t opcode) { return at(kVector, opcode); }
std::string_view scalarMnemonic(uint32_t opcode) { return at(kScalar, opcode); }
std::string_view fetchMnemonic(uint32_t opcode) { return at(kFetch, opcode); }
std::string_view controlFlowMnemonic(uint32_t opcode) { return at(kControlFlow, opcode); }

// Searches the vector table alone: "mul" gives 1, while the scalar name "muls" gives nullopt.
std::optional<uint32_t> vectorOpcodeNamed(std::string_view name) { return find(kVector, name); }
std::optional<uint32_t> scalarOpcodeNamed(std::string_view name) { return find(kScalar, name); }
std::optional<uint32_t> fetchOpcodeNamed(std::string_view name) { return find(kFetch, name); }
std::optional<uint32_t> controlFlowOpcodeNamed(std::string_view name) { return find(kControlFlow, name); }

}  // namespace quillwork
