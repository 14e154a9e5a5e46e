/*
 * Checks the byte table that holds c * 256 / m, truncated and capped at 255, at index m * 256 + c.
 * The fixture builds a new table between two guard zones for each test. The tests read it through
 * At, first at chosen entries and then at every one against ReferenceEntry, and finally compare
 * the read-only copy with it.
 */
#include "core/division_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace fendri {
namespace {

// A second writing of the rule: the largest q in 0..255 with q * m <= c * 256.
unsigned ReferenceEntry(unsigned m, unsigned c) {
  // With m = 0 the loop's condition would hold up to 255, where the table has 0. For m = 3, c = 1
  // it stops at 85, since 85 * 3 = 255 fits in 256 and 86 * 3 = 258 does not.
  if (m == 0) return 0;
  unsigned q = 0;
  while (q < 255 && (q + 1) * m <= c * 256) ++q;
  return q;
}

class DivisionTableTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kGuard = 256;
  void SetUp() override {
    buffer_.assign(kDivisionTableSize + 2 * kGuard, 0xA5);
    BuildDivisionTable(buffer_.data() + kGuard);
  }
  unsigned At(unsigned m, unsigned c) const { return buffer_[kGuard + m * 256 + c]; }
  std::vector<std::uint8_t> buffer_;
};

TEST_F(DivisionTableTest, WritesExactlyTheTableAndNothingAround) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer_[i], 0xA5) << "before the table at " << i;
    EXPECT_EQ(buffer_[kGuard + kDivisionTableSize + i], 0xA5) << "after the table at " << i;
  }
  EXPECT_EQ(buffer_[kGuard + kDivisionTableSize - 1], 255);  // last entry written
}

TEST_F(DivisionTableTest, RowZeroIsZeroAndDiagonalIsFullScale) {
  for (unsigned c = 0; c < 256; ++c) EXPECT_EQ(At(0, c), 0u) << c;
  // On the diagonal the quotient is 256 for every m, so the cap decides.
  for (unsigned m = 1; m < 256; ++m) EXPECT_EQ(At(m, m), 255u) << m;
}

TEST_F(DivisionTableTest, ScalesBy256AndTruncates) {
  struct Case {
    unsigned m, c, expected;
  };
  const Case cases[] = {{2, 1, 128},     {3, 1, 85},      {128, 64, 128},  {255, 128, 128},
                        {1, 1, 255},     {1, 255, 255},   {255, 255, 255}, {255, 254, 254},
                        {255, 1, 1},     {128, 128, 255}, {128, 127, 254}, {10, 200, 255},
                        {255, 0, 0}};
  for (const Case& k : cases) EXPECT_EQ(At(k.m, k.c), k.expected) << "m=" << k.m << " c=" << k.c;
}

TEST_F(DivisionTableTest, EveryEntryMatchesTheReference) {
  for (unsigned m = 0; m < 256; ++m)
    for (unsigned c = 0; c < 256; ++c)
      ASSERT_EQ(At(m, c), ReferenceEntry(m, c)) << "m=" << m << " c=" << c;
}

TEST_F(DivisionTableTest, ReadOnlyCopyIsTheBuiltTableAndIsKnownAsStandard) {
  const std::uint8_t* copy = StandardDivisionTable();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, buffer_.data() + kGuard, kDivisionTableSize), 0);
  EXPECT_TRUE(IsStandardDivisionTable(copy));
  EXPECT_TRUE(IsStandardDivisionTable(buffer_.data() + kGuard));
  // Entry 1 is m = 0, c = 1, and no colour is larger than the largest one.
  buffer_[kGuard + 1] ^= 1;  // an entry the pass never reads still counts
  EXPECT_FALSE(IsStandardDivisionTable(buffer_.data() + kGuard));
}

}  // namespace
}  // namespace fendri
