/*
 * Turns microcode notation into HLSL and checks the outcome against what a test expects.
 * translateNotation assembles the text, binds the vertex fetches still unbound and translates the
 * program; translatesTo and failsWith judge the ProgramTranslation it returns.
 */
#include "support/hlsl_expectation.h"

#include <set>

#include "support/microcode_assembler.h"
#include "support/text_compare.h"

namespace quillwork::test {

ProgramTranslation translateNotation(std::string_view notation, ProgramBuilder program) {
  AssembledMicrocode code = assembleMicrocode(notation);
  if (!code.ok) {
    ProgramTranslation failed;
    // An assembler error travels in the same field as a translation error. failsWith compares the
    // whole string, so an expected error must include this prefix.
    failed.error = "notation " + code.error;
    return failed;
  }
  program.microcode(code.words);
  std::set<uint32_t> bound;
  for (const VertexElement& element : program.program().vertexElements) bound.insert(element.slot);
  uint32_t usageIndex = 0;
  for (uint32_t slot : code.vertexFetchSlots) {
    // insert().second is true only for a slot not bound yet, so an element from the builder is
    // kept and uses up no index here.
    if (bound.insert(slot).second) program.element(slot, kUsageTexcoord, usageIndex++);
  }
  return translateProgram(program);
}

std::string mainStatements(std::string_view text) {
  std::string statements;
  for (const std::string& line : splitLines(mainBody(text))) {
    statements += line.starts_with('\t') ? line.substr(1) : line;
    statements += '\n';
  }
  return statements;
}

std::string firstBlock(std::string_view statements) {
  std::string block;
  bool inside = false;
  for (const std::string& line : splitLines(statements)) {
    // Only braces without indentation match, so an indented inner "}" does not end the block. Text
    // without a bare "{" line gives an empty string.
    if (!inside && line != "{") continue;
    inside = true;
    block += line;
    block += '\n';
    if (line == "}") break;
  }
  return block;
}

testing::AssertionResult translatesTo(const ProgramTranslation& translation, std::string_view expected) {
  if (!translation.ok) return testing::AssertionFailure() << "translation failed: " << translation.error;
  return sameText(mainStatements(translation.text), expected);
}

testing::AssertionResult failsWith(const ProgramTranslation& translation, std::string_view error) {
  if (translation.ok) return testing::AssertionFailure() << "translation succeeded, expected the error: " << error;
  if (translation.error == error) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "error: " << translation.error << "\nexpected: " << error;
}

}  // namespace quillwork::test
