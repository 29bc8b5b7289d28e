#include "platform/loaded_library.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quarlend::platform {
namespace {

TEST(LoadedLibraryTest, AResolvedFunctionIsCalledAsTheDeclarationItWasResolvedFor)
{
    const LoadedLibrary c("libc.so.6");
    auto* length = c.resolve(std::strlen, "strlen");
    EXPECT_EQ(length("seven c"), 7u);
}

TEST(LoadedLibraryTest, AFunctionNamedByItsTypeAloneIsCalledAsThatDeclaration)
{
    const LoadedLibrary c("libc.so.6");
    auto* compare = c.resolve<decltype(std::strcmp)>("strcmp");
    EXPECT_EQ(compare("same", "same"), 0);
    EXPECT_LT(compare("apple", "pear"), 0);
}

struct Missing {
    const char* name;
    const char* library;
    const char* function; // none: the library itself is missing
    const char* saying;
};

class LoadedLibraryMissingTest : public ::testing::TestWithParam<Missing> {};

TEST_P(LoadedLibraryMissingTest, FailsWithAnErrorNamingWhatIsMissing)
{
    try {
        const LoadedLibrary library(GetParam().library);
        if (GetParam().function)
            library.symbol(GetParam().function);
        FAIL() << "no error";
    } catch (const LibraryError& error) {
        EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(GetParam().saying))) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedLibraryMissingTest,
    ::testing::Values(Missing{"Library", "libquarlend-no-such-library.so.1", nullptr,
                              "Could not load libquarlend-no-such-library.so.1: "},
                      Missing{"Function", "libc.so.6", "quarlend_no_such_function",
                              "libc.so.6 has no function quarlend_no_such_function: "}),
    [](const ::testing::TestParamInfo<Missing>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarlend::platform
