/*
 * Checks that Blit clips at the destination's edges, reads black beyond the source and combines
 * pixels by raster op.
 */
#include "base/image24.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Image24Blit, ClipsTheDestinationAndReadsBlackOutsideTheSource) {
  Image24 source(3, 2, 0x112233);
  Image24 dest(4, 3, 0xFFFFFF);
  dest.Blit(source, 1, 1, 3, 3, -1, 1, RasterOp::Copy);
  // Destination column -1 is clipped; source column 3 and source row 2 read black.
  const std::vector<std::uint32_t> want = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x112233, 0x000000,
                                           0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF};
  EXPECT_EQ(dest.pixels, want);
  // Source column 1 would land in column 4, so only pixel (3, 0) changes.
  dest.Blit(source, 0, 0, 2, 1, 3, 0, RasterOp::Xor);
  EXPECT_EQ(dest.At(3, 0), 0xFFFFFFu ^ 0x112233u);
}

}  // namespace
