// The whole shader text around the body of main: the stage define, the
// prelude, the constant-table comment, literal constants, the render-scale
// block, the relative-constant selector, main's parameters and declarations,
// and the epilogue that every exit of main runs.
#pragma once

#include <string>
#include <string_view>

#include "hlsl/shader_translator.h"

namespace quillwork {

// Writes the shader into t.out, with the prelude of the options; without
// one, t.preludeAt marks where the prelude goes (shaderText puts it there).
// False when an interpolator cannot be mapped or any emitter recorded an
// error; the message is t.error.
bool generateShader(ShaderTranslator& t);

// The shader's whole text: the header lines, then what generateShader
// wrote with, unless the options gave a prelude, the pieces of the prelude
// the shader uses where the prelude belongs, ahead of everything that uses
// them.
std::string shaderText(const ShaderTranslator& t, std::string_view header);

}  // namespace quillwork
