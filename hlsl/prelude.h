#pragma once

#include <string_view>

namespace quillwork {

// The fixed HLSL text every translated shader starts with: ASCII, CR LF line
// ends, built once per process and shared read-only by all threads.
std::string_view preludeText();

}  // namespace quillwork
