// Tests that run once with each way of resolving the server's paths beneath a drive's folder:
// the kernel's (openat2) and the walk alone, as on a kernel without openat2.
#pragma once

#include "platform/beneath.h"

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

using winfs::detail::Resolver;

// A fixture base that puts its parameter's resolver in place for the test, and the usual one back.
class WithResolver : public ::testing::TestWithParam<Resolver> {
protected:
    void SetUp() override { winfs::detail::UseResolver(GetParam()); }
    void TearDown() override { winfs::detail::UseResolver(Resolver::Kernel); }
};

inline std::string ResolverName(const ::testing::TestParamInfo<Resolver>& info) {
    return info.param == Resolver::Kernel ? "Kernel" : "Walk";
}

} // namespace testsupport

// Instantiates a suite of WithResolver tests for both resolvers, named after them.
#define NEXAL_BOTH_RESOLVERS(suite)                                                           \
    INSTANTIATE_TEST_SUITE_P(Resolvers, suite,                                                \
                             ::testing::Values(testsupport::Resolver::Kernel,                 \
                                               testsupport::Resolver::Walk),                  \
                             testsupport::ResolverName)
