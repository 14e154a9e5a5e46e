/*
 * Drives the effect's global setup and setdown through the simulated host and checks the life of
 * the division table's block: made once in host memory, kept across frames, given back at unload,
 * and not left behind when setup fails. Tests on the fixture's host_ rely on its TearDown to
 * unload what setup left. The out-of-memory test builds a host of its own for each failure, so its
 * counts start afresh and it checks them itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/division_table.h"
#include "tests/host/host_fixture.h"
#include "tests/support/division_table_vector.h"

namespace fendri::testing {
namespace {

using GlobalDataTest = HostTest;

TEST_F(GlobalDataTest, SetupReportsIdentityAndBuildsTheTableInHostMemory) {
  ASSERT_EQ(host_.Send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  const PF_OutData& out = host_.out_data();
  EXPECT_EQ(out.my_version, 560641u);
  EXPECT_EQ(out.out_flags, 0x02000441);
  EXPECT_EQ(out.out_flags2, 0x00001408);
  ASSERT_NE(out.global_data, nullptr);
  // Asserted rather than expected, because the reads below go up to byte kDivisionTableSize - 1 of
  // the block.
  ASSERT_EQ(host_.HandleSize(out.global_data), kDivisionTableSize);
  const unsigned char* block = host_.HandleBlock(out.global_data);
  ASSERT_EQ(static_cast<const void*>(block), *out.global_data);
  const std::vector<std::uint8_t> expected = test_support::DivisionTableVector();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block));
  EXPECT_EQ(block[255], 0);
  EXPECT_EQ(block[kDivisionTableSize - 1], 255);

  const sim::HandleStats& h = host_.handles();
  EXPECT_EQ(h.news, 1);
  EXPECT_EQ(h.sizes, std::vector<A_u_longlong>{kDivisionTableSize});
  EXPECT_EQ(h.locks, 1);
  // Still live because no setdown was sent; TearDown moves the handle from out_data to in_data and
  // unloads.
  EXPECT_EQ(h.live, 1);
}

TEST_F(GlobalDataTest, WholeLifecycleBalancesTheHandle) {
  ASSERT_EQ(host_.Load(), PF_Err_NONE);
  sim::SimWorld in(5, 3, 8), out(5, 3, 8);
  // Frames at 8 bits are the ones that need the table, yet news and locks must still be 1
  // afterwards.
  for (int frame = 0; frame < 3; ++frame)
    ASSERT_EQ(host_.RenderFrame(in, out, 8).render_err, PF_Err_NONE);
  ASSERT_EQ(host_.Unload(), PF_Err_NONE);
  const sim::HandleStats& h = host_.handles();
  EXPECT_EQ(h.news, 1);
  EXPECT_EQ(h.locks, 1);
  EXPECT_EQ(h.unlocks, 0);  // locked for the plug-in's lifetime
  EXPECT_EQ(h.disposes, 1);
  EXPECT_EQ(h.live, 0);
  EXPECT_EQ(host_.in_data().global_data, nullptr);
  EXPECT_EQ(host_.out_data().global_data, nullptr);
}

TEST_F(GlobalDataTest, SetupWithoutMemoryFailsWithoutWritingAnywhere) {
  struct Case {
    const char* name;
    bool fail_new, fail_lock;
    int disposes;
  };
  // Without a handle there is nothing to give back; when only the lock fails, setup already owns a
  // handle and must dispose of it itself, hence 1.
  for (const Case& c : {Case{"no handle", true, false, 0}, Case{"no address", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    sim::SimHost host(EntryUnderTest());
    host.knobs().fail_new_handle = c.fail_new;
    host.knobs().fail_lock_handle = c.fail_lock;
    EXPECT_EQ(host.Send(PF_Cmd_GLOBAL_SETUP), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host.out_data().global_data, nullptr);
    EXPECT_EQ(host.handles().disposes, c.disposes);
    EXPECT_EQ(host.handles().live, 0);
    EXPECT_TRUE(host.handles().errors.empty());
  }
}

TEST_F(GlobalDataTest, SetupWithoutUtilityCallbacksIsRefused) {
  host_.knobs().null_utils = true;
  EXPECT_EQ(host_.Send(PF_Cmd_GLOBAL_SETUP), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.out_data().global_data, nullptr);
}

TEST_F(GlobalDataTest, SetdownWithoutGlobalDataDisposesNothing) {
  // If setdown left this in out_data, TearDown would take it for a live handle and unload with it.
  host_.out_data().global_data = reinterpret_cast<PF_Handle>(&host_);  // stale value
  EXPECT_EQ(host_.Send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
  EXPECT_EQ(host_.handles().disposes, 0);
  EXPECT_EQ(host_.out_data().global_data, nullptr);
}

}  // namespace
}  // namespace fendri::testing
