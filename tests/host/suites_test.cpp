// Suite access on its own, below the entry point: what is thrown and what is
// released on each way a host can fail to hand out a suite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/suites.h"

namespace fendri::testing {
namespace {

// A basic suite whose behaviour each case sets; plain functions, as a host's.
struct Books {
  SPErr acquire_result = 0;
  const void* hand_out = nullptr;
  int acquired = 0, released = 0;
  std::string last_name;
  std::int32_t last_version = 0;
};
// Global because the suite's functions are plain pointers with no context argument; each case
// starts by resetting it.
Books books;

SPErr Acquire(const char* name, std::int32_t version, const void** suite) {
  books.last_name = name;
  books.last_version = version;
  // A refusal returns before the count and leaves the caller's pointer alone, so acquired counts
  // successes only, including those that hand out null.
  if (books.acquire_result != 0) return books.acquire_result;
  ++books.acquired;
  *suite = books.hand_out;
  return 0;
}

SPErr Release(const char* name, std::int32_t version) {
  // A release must name the same suite and version as the latest acquire.
  EXPECT_EQ(name, books.last_name);
  EXPECT_EQ(version, books.last_version);
  ++books.released;
  return 0;
}

int Sprintf(char*, const char*, ...) { return 0; }

TEST(SuitesTest, EachFailureThrowsTheHostsCodeAndReleasesWhatWasAcquired) {
  PF_ANSICallbacksSuite1 usable{};
  usable.sprintf = Sprintf;
  const PF_ANSICallbacksSuite1 without_sprintf{};
  SPBasicSuite basic{};
  basic.AcquireSuite = Acquire;
  basic.ReleaseSuite = Release;
  SPBasicSuite no_acquire{};

  struct Case {
    const char* name;
    const SPBasicSuite* basic;
    SPErr acquire_result;
    const void* hand_out;
    bool throws;
    int released;
  };
  // Wherever acquire succeeded one release is due, even if the constructor then throws: no
  // destructor runs for an object whose constructor threw, so it must release the suite first.
  const Case cases[] = {
      {"no basic suite", nullptr, 0, &usable, true, 0},
      {"basic suite without AcquireSuite", &no_acquire, 0, &usable, true, 0},
      {"acquire fails", &basic, 7, &usable, true, 0},
      {"acquire hands out null", &basic, 0, nullptr, true, 1},
      {"suite without sprintf", &basic, 0, &without_sprintf, true, 1},
      {"usable suite", &basic, 0, &usable, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    books = Books{};
    books.acquire_result = c.acquire_result;
    books.hand_out = c.hand_out;
    bool thrown = false;
    try {
      const ScopedAnsiSuite ansi(c.basic);
      EXPECT_EQ(ansi->sprintf, &Sprintf);
      // The destructor runs when the try block ends, so the single release shows only in the check
      // after it.
      EXPECT_EQ(books.released, 0) << "released while still held";
    } catch (const SuiteError& e) {
      thrown = true;
      // The same code is expected for each failure, also where acquire returned 7.
      EXPECT_EQ(e.err, PF_Err_BAD_CALLBACK_PARAM);
    }
    EXPECT_EQ(thrown, c.throws);
    EXPECT_EQ(books.released, c.released);
    EXPECT_EQ(books.acquired, c.released);
    // The first two cases never reach Acquire, so they record no name or version.
    if (c.basic == &basic) {
      EXPECT_EQ(books.last_name, "PF ANSI Suite");
      EXPECT_EQ(books.last_version, 1);
    }
  }
}

}  // namespace
}  // namespace fendri::testing
