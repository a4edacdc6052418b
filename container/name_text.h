// Names taken from files (container file names, constant names) shown as
// text wherever a line of text holds them: on the console, in a comment of
// the generated HLSL.
#pragma once

#include <string>
#include <string_view>

namespace quillwork {

// Control characters (line breaks, the escape that starts a terminal
// sequence, DEL) become '?': a name cannot end the line it is printed in,
// move the cursor or recolour what follows. The length is unchanged.
std::string replaceControlCharacters(std::string_view text);

}  // namespace quillwork
