// The interface record of a translated shader: one JSON object on one line
// saying what the shader expects the renderer to bind, for "interface.jsonl".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "container/shader_container.h"

namespace quillwork {

// Name texts come from file names and constant tables and may hold any byte.
// Backslash and double quote are escaped; control bytes become one blank so a
// record never spans lines; UTF-8 is copied as is, and each byte that is not
// part of a UTF-8 sequence becomes the escape \u00XX of that byte's value, so
// every record parses (appendJsonText).
std::string escapeJsonText(std::string_view text);

// The record of the shader named name, without a line end.
std::string buildInterfaceLine(std::string_view name, const ShaderInterface& shaderInterface);

}  // namespace quillwork
