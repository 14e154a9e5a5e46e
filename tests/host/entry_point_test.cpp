/*
 * Sends commands to the entry point through a simulated host and checks the error code together
 * with what each call left behind. The fixture's host_ holds the records, handle counts and suite
 * counts being compared, and its knobs make the suite calls fail on demand. Tests snapshot state
 * before a call or fill it with a marker value, so an unwanted write shows up as a difference.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/host/host_fixture.h"

namespace fendri::testing {
namespace {

// The About text as the host is to show it: 62 characters, one carriage
// return and no line feed between the version and the description.
const std::string kAboutText = "Fendri v1.1.1\rRemove black from the source to produce an alpha";

using EntryPointTest = HostTest;

TEST_F(EntryPointTest, UnhandledCommandsSucceedAndTouchNothing) {
  ASSERT_EQ(host_.Load(), PF_Err_NONE);
  // Snapshots come after Load, so changes made while loading do not count against the commands.
  const auto in_before = BytesOf(host_.in_data());
  const auto out_before = BytesOf(host_.out_data());
  const auto output_before = host_.entry_output().buffer().PixelBytes();
  const auto handles_before = host_.handles().news + host_.handles().locks;
  sim::SimWorld input(8, 4, 8), output(8, 4, 8);
  const auto pixels_before = output.buffer().PixelBytes();

  std::vector<PF_Cmd> commands = {2, 11, 25, 26, 27, 28, 31, 33, 34, 1000, -1, INT_MIN, INT_MAX};
  // Adds 5 to 22 inclusive; 11 is in the list already and is simply sent twice.
  for (PF_Cmd c = 5; c <= 22; ++c) commands.push_back(c);
  for (PF_Cmd cmd : commands) {
    // A fresh log for each command ties a callback to the command that caused it.
    sim::CallLog log;
    EXPECT_EQ(host_.SendFrameCommand(cmd, nullptr, &input, &output, &log), PF_Err_NONE) << cmd;
    EXPECT_EQ(log.checkout_layer_calls + log.checkout_layer_pixels_calls +
                  log.checkout_output_calls + log.copy_calls,
              0)
        << cmd;
  }
  EXPECT_EQ(BytesOf(host_.in_data()), in_before);
  EXPECT_EQ(BytesOf(host_.out_data()), out_before);
  EXPECT_EQ(host_.entry_output().buffer().PixelBytes(), output_before);
  EXPECT_EQ(output.buffer().PixelBytes(), pixels_before);
  EXPECT_EQ(host_.handles().news + host_.handles().locks, handles_before);
  EXPECT_EQ(host_.suites().acquire_calls, 0);
}

TEST_F(EntryPointTest, AboutWritesTheTextByteForByte) {
  char* msg = host_.out_data().return_msg;
  const std::size_t size = sizeof host_.out_data().return_msg;
  std::memset(msg, 'x', size);
  ASSERT_EQ(host_.About(), PF_Err_NONE);
  // The whole buffer: the text, its terminating zero, and nothing written after.
  std::string expected = kAboutText + '\0';
  // The 62 characters and the zero fill 63 bytes; the rest must still be 'x', so a stray byte
  // after the terminator is caught.
  expected.resize(size, 'x');
  EXPECT_EQ(std::string(msg, size), expected);
  EXPECT_EQ(std::strlen(msg), 62u);
  EXPECT_EQ(host_.suites().acquired, 1);
  EXPECT_EQ(host_.suites().released, 1);
}

// Every way the ANSI suite can be missing: 512 to the host, nothing written,
// and only what was really acquired is released (checked at tear-down).
TEST_F(EntryPointTest, AboutWithoutAUsableSuiteFailsCleanly) {
  struct Case {
    const char* name;
    void (*set)(sim::Knobs&);
    // Successful acquires this case adds. One that hands out null still counts and must be
    // released.
    int acquired;
  };
  const Case cases[] = {
      {"no basic suite", [](sim::Knobs& k) { k.null_pica = true; }, 0},
      {"acquire fails", [](sim::Knobs& k) { k.acquire_error = 7; }, 0},
      {"acquire hands out null", [](sim::Knobs& k) { k.acquire_gives_null = true; }, 1},
      {"suite without sprintf", [](sim::Knobs& k) { k.null_sprintf = true; }, 1},
      {"sprintf throws", [](sim::Knobs& k) { k.sprintf_throws = true; }, 1},
  };
  int acquired = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Knobs start afresh so that one fault acts at a time, while the suite counts carry on; hence
    // the running total 0, 0, 1, 2, 3.
    host_.knobs() = sim::Knobs{};
    c.set(host_.knobs());
    std::memset(host_.out_data().return_msg, 'x', sizeof host_.out_data().return_msg);
    EXPECT_EQ(host_.About(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host_.out_data().return_msg[0], 'x');
    acquired += c.acquired;
    EXPECT_EQ(host_.suites().acquired, acquired);
    EXPECT_EQ(host_.suites().released, acquired);
  }
}

TEST_F(EntryPointTest, ParamsSetupEchoesTheHostsCount) {
  for (A_long n : {1, 0, 3, -2, INT_MAX}) {
    host_.in_data().num_params = n;
    // Differs from every count sent, so a field left unwritten fails the test.
    host_.out_data().num_params = 12345;
    EXPECT_EQ(host_.Send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    EXPECT_EQ(host_.out_data().num_params, n);
  }
}

TEST_F(EntryPointTest, HandledCommandsRefuseMissingRecords) {
  // Called directly, not through host_, so that the records themselves can be null.
  const PF_EntryPointFunc entry = EntryUnderTest();
  for (PF_Cmd cmd : {PF_Cmd_ABOUT, PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP,
                     PF_Cmd_SMART_PRE_RENDER, PF_Cmd_SMART_RENDER}) {
    EXPECT_EQ(entry(cmd, nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM)
        << cmd;
    // With the input record present, the missing output record must still be refused.
    EXPECT_EQ(entry(cmd, &host_.in_data(), nullptr, nullptr, nullptr, nullptr),
              PF_Err_BAD_CALLBACK_PARAM)
        << cmd;
  }
  EXPECT_EQ(entry(PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr, nullptr, nullptr, nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
  // RENDER counts as unhandled, so null records do not make it fail.
  EXPECT_EQ(entry(PF_Cmd_RENDER, nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(host_.handles().news, 0);
}

}  // namespace
}  // namespace fendri::testing
