// Access to host suites through the PICA basic suite. This is the only code in
// the effect that throws: a suite that cannot be had raises SuiteError with
// the host's code for the failure. The entry point answers every exception,
// this one included, with PF_Err_INTERNAL_STRUCT_DAMAGED, as the host expects
// of an effect that threw; the carried code says what went wrong to whoever
// catches it nearer the call (the tests do).
#pragma once

#include "host/ae_abi.h"

namespace fendri {

struct SuiteError {
  PF_Err err;  // PF_Err_BAD_CALLBACK_PARAM
};

// Holds one acquired suite and releases it, with the same name and version,
// when the scope ends by any path.
class ScopedSuite {
 public:
  // Throws SuiteError{PF_Err_BAD_CALLBACK_PARAM} when `basic` is null or the
  // suite cannot be acquired; a suite the host did hand out is released first.
  ScopedSuite(const SPBasicSuite* basic, const char* name, std::int32_t version);
  ~ScopedSuite();
  ScopedSuite(const ScopedSuite&) = delete;
  ScopedSuite& operator=(const ScopedSuite&) = delete;

  const void* get() const { return suite_; }

 private:
  const SPBasicSuite* basic_;
  const char* name_;
  std::int32_t version_;
  const void* suite_ = nullptr;
};

// The ANSI suite, version 1, with a usable sprintf.
class ScopedAnsiSuite {
 public:
  explicit ScopedAnsiSuite(const SPBasicSuite* basic);
  const PF_ANSICallbacksSuite1& operator*() const { return *ansi_; }
  const PF_ANSICallbacksSuite1* operator->() const { return ansi_; }

 private:
  ScopedSuite suite_;
  const PF_ANSICallbacksSuite1* ansi_;
};

}  // namespace fendri
