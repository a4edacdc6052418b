#include "driver/inspect_command.h"

#include <cstdio>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "container/name_text.h"
#include "driver/command_options.h"
#include "pack/pack_listing.h"
#include "platform/platform.h"

namespace quillwork {

int inspectCommand(const Command& self, std::span<const std::string_view> args) {
  if (args.empty()) return showUsage(self, 2);
  if (isHelpWord(args[0])) return showCommandHelp(self);
  // It takes no option: anything after the pack is refused, as every command refuses it.
  if (args.size() > 1) return refuseUnknownOption(args[1]);
  FileRead read = readWholeFile(platform::pathFromNarrow(args[0]), kMaxPackFileSize, "pack larger than 16 GiB");
  if (!read.ok) {
    printErrorLine(read.error);
    return 1;
  }
  // The structure first, so that the listing shows even when an entry is
  // damaged; then every entry.
  tzshaders::PackOpenResult opened = tzshaders::openPack(read.bytes, tzshaders::PackChecks::kStructure);
  if (!opened.ok) {
    printErrorLine(opened.error);
    return 1;
  }
  writeStandardOutput(packListing(opened.pack, replaceControlCharacters(args[0])));
  tzshaders::PackCheck check = opened.pack.verifyEveryEntry();
  if (!check.ok) {
    flushStandardOutput();
    printErrorLine(check.error);
    return 1;
  }
  printStandardOutput("{} entries verified\n", opened.pack.size());
  return 0;
}

}  // namespace quillwork
