/*
 * Splits argument handling into a pass that only classifies and a pass that lays out help, both
 * driven by the same option table. The classifying pass records table indices and value positions
 * and touches no settings. The readOptions template afterwards applies those records in order, so
 * options found ahead of a bad argument still take effect.
 */
#include "driver/command_options.h"

#include <algorithm>

namespace quillwork {

bool isHelpWord(std::string_view argument) { return argument == "--help" || argument == "-h"; }

ArgumentsRead findOptions(std::span<const std::string_view> args, std::span<const OptionForm> table,
                          ArgumentRules rules, std::vector<OptionUse>& uses, std::string& message) {
  // The index also moves past each value taken below, so {"--out", "--help"} records one use with
  // value 1 and asks for no help.
  for (size_t i = 0; i < args.size(); ++i) {
    if (isHelpWord(args[i])) return ArgumentsRead::Help;
    auto option = std::find_if(table.begin(), table.end(), [&](const OptionForm& form) { return form.name == args[i]; });
    bool known = option != table.end();
    bool takesValue = known && !option->value.empty();
    // Has to come before the refusal, which would also match; leaving the loop gives Ok and keeps
    // the earlier uses.
    if (known && takesValue && i + 1 == args.size() && option->name == rules.ignoredWithoutValue) break;
    if (!known || (takesValue && i + 1 == args.size())) {
      message = "unknown option " + std::string(args[i]) + "\n";
      return ArgumentsRead::Refused;
    }
    size_t index = size_t(option - table.begin());
    // The value is taken whatever it says, even when it looks like an option.
    uses.push_back({index, takesValue ? ++i : args.size()});
  }
  return ArgumentsRead::Ok;
}

std::string optionLines(std::span<const OptionForm> options) {
  auto spelling = [](const OptionForm& form) {
    return form.value.empty() ? std::string(form.name) : std::string(form.name) + " " + std::string(form.value);
  };
  size_t width = 0;
  for (const OptionForm& form : options) width = std::max(width, spelling(form).size());
  std::string text;
  for (const OptionForm& form : options) {
    std::string first = spelling(form);
    // With a width of 11, the 6 characters of "--hlsl" get 7 blanks, so help starts at column 15,
    // the indent of the default line (width + 4).
    text += "  " + first + std::string(width - first.size() + 2, ' ') + std::string(form.help) + "\n";
    if (!form.byDefault.empty()) text += std::string(width + 4, ' ') + "default: " + std::string(form.byDefault) + "\n";
  }
  return text;
}

}  // namespace quillwork
