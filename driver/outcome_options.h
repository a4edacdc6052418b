// The options of the batch commands (run, pack) that decide what a batch
// tells and how it ends, which every batch command takes alike.
#pragma once

#include <string_view>

#include "driver/command_options.h"

namespace quillwork {

// A batch whose shaders fail still did its work, so it exits with 0; CI that
// wants to stop on a failed shader asks for 1.
template <typename Settings>
constexpr Option<Settings> kFailOnErrorOption{
    "--fail-on-error", "", "exit with 1 when any shader failed to read, translate or compile",
    "exit 0 when only shaders failed", [](Settings& s, std::string_view) { s.failOnError = true; }};

template <typename Settings>
constexpr Option<Settings> kQuietOption{
    "--quiet", "", "print nothing on standard output and no progress; errors and warnings still go to standard error",
    "banner, progress and summary", [](Settings& s, std::string_view) { s.quiet = true; }};

}  // namespace quillwork
