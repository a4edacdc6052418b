/*
 * Pins the exact text left after control characters are replaced, and the name and letter reported
 * for each register set number tried.
 */
#include "container/name_text.h"

#include <gtest/gtest.h>

#include "container/container_reader.h"

namespace quillwork {
namespace {

TEST(NameText, ControlCharactersBecomeQuestionMarksAndTheLengthStays) {
  EXPECT_EQ(replaceControlCharacters("plain name_1"), "plain name_1");
  EXPECT_EQ(replaceControlCharacters("red\x1b[31mtext\nline\r\x7f\ttab"), "red?[31mtext?line???tab");
  // The explicit length 8 keeps the part after the NUL; made from the bare literal, the view would
  // end at "nul".
  EXPECT_EQ(replaceControlCharacters(std::string_view("nul\0byte", 8)), "nul?byte");
  // Bytes above 127 are the file's own encoding, not controls.
  EXPECT_EQ(replaceControlCharacters("caf\xC3\xA9 \x80\xFF"), "caf\xC3\xA9 \x80\xFF");
}

TEST(RegisterSets, NamesAndLettersReadSetsPastTheKnownOnesAsSamplers) {
  const char* names[] = {"bool", "int4", "float4", "sampler", "sampler", "sampler"};
  const char letters[] = {'b', 'i', 'c', 's', 's', 's'};
  for (uint32_t set : {0u, 1u, 2u, 3u, 4u, 255u}) {
    // Set 5 and above share the last slot, so 255 is compared with names[5].
    size_t i = set < 5 ? set : 5;
    EXPECT_STREQ(registerSetName(set), names[i]) << set;
    EXPECT_EQ(registerSetLetter(set), letters[i]) << set;
  }
}

}  // namespace
}  // namespace quillwork
