// The built firmware image has the shape the microcontroller starts from.
#include <gtest/gtest.h>

#include "base/elf_image.h"

namespace {

constexpr uint32_t kFlashImageBase = 0x10001000;
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamEnd = 0x20004000;

TEST(FirmwareImage, VectorTableStartsWithStackTopAndThumbResetEntry) {
  sim::ElfImage image;
  std::string error;
  ASSERT_TRUE(image.load(BRIDGETERM_ELF, &error)) << error;

  const auto sp = image.word_at(kFlashImageBase);
  const auto reset = image.word_at(kFlashImageBase + 4);
  ASSERT_TRUE(sp && reset) << "no vector table at 0x10001000";

  // The core loads SP from word 0: it must point into RAM, 8-byte aligned.
  EXPECT_GT(*sp, kRamBase);
  EXPECT_LE(*sp, kRamEnd);
  EXPECT_EQ(*sp % 8, 0u);
  // Word 1 is entered in Thumb state: odd, and inside the flash image.
  EXPECT_EQ(*reset & 1u, 1u);
  EXPECT_GE(*reset & ~1u, kFlashImageBase);
  EXPECT_LT(*reset & ~1u, kRamBase);
  const auto reset_sym = image.symbol("Reset_Handler");
  ASSERT_TRUE(reset_sym);
  EXPECT_EQ(reset_sym->value | 1u, *reset);
}

TEST(FirmwareImage, LoaderRejectsWhatIsNoImage) {
  sim::ElfImage image;
  std::string error;
  EXPECT_FALSE(image.load("/nonexistent/bridgeterm.elf", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(image.load(BRIDGETERM_SOURCE_DIR "/README.md", &error));
}

}  // namespace
