#include "host/suites.h"

namespace fendri {

ScopedSuite::ScopedSuite(const SPBasicSuite* basic, const char* name, std::int32_t version)
    : basic_(basic), name_(name), version_(version) {
  if (basic_ == nullptr || basic_->AcquireSuite == nullptr)
    throw SuiteError{PF_Err_BAD_CALLBACK_PARAM};
  const void* suite = nullptr;
  if (basic_->AcquireSuite(name_, version_, &suite) != 0)
    throw SuiteError{PF_Err_BAD_CALLBACK_PARAM};  // not acquired: nothing to release
  suite_ = suite;
  if (suite_ == nullptr) {
    // The host counted an acquisition even though it handed out nothing.
    if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
    throw SuiteError{PF_Err_BAD_CALLBACK_PARAM};
  }
}

ScopedSuite::~ScopedSuite() {
  if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
}

ScopedAnsiSuite::ScopedAnsiSuite(const SPBasicSuite* basic)
    : suite_(basic, kPFANSISuite, kPFANSISuiteVersion1),
      ansi_(static_cast<const PF_ANSICallbacksSuite1*>(suite_.get())) {
  // Thrown after suite_ is fully built, so its destructor releases the suite.
  if (ansi_->sprintf == nullptr) throw SuiteError{PF_Err_BAD_CALLBACK_PARAM};
}

}  // namespace fendri
