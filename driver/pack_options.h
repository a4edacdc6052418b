// The options of the pack command, parsed without side effects so the rules
// can be tested without running anything, and the command itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/command_options.h"
#include "pack/pack_pipeline.h"

namespace quillwork {

// The usage line of pack without a folder.
inline constexpr std::string_view kPackUsage = "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n";

// Every option of pack: the parse and the help are made from it.
std::span<const Option<PackSettings>> packOptions();

using PackOptionsResult = ParsedOptions<PackSettings>;

// args are the arguments after the command word "pack": the folder first,
// then the options. defaultJobs is the job count used without "--jobs".
PackOptionsResult parsePackOptions(std::span<const std::string_view> args, uint32_t defaultJobs);

// The pack command on the arguments after its word; returns the exit code.
int packCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
