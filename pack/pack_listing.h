// What a pack holds, as the inspect command prints it: the header, then one
// line per index entry.
#pragma once

#include <string>
#include <string_view>

#include "tzshaders/pack_reader.h"

namespace quillwork {

// The header's fields on two lines, a column heading, then each entry in
// key order: key, stage (VS or PS), object and interface record sizes in
// bytes, the microcode, input, object and interface hashes. Keys and hashes
// are 16 upper-case hexadecimal digits. name is the file as the user gave it.
std::string packListing(const tzshaders::PackReader& pack, std::string_view name);

}  // namespace quillwork
