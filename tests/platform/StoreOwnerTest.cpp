#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/StoreOwner.h"
#include "platform/TestFolders.h"

namespace tarnwick::platform {
namespace {

// Root may run only on a store root owns; any other account on whatever it may open.
TEST(StoreOwnerTest, RootRunsOnlyOnItsOwnStore) {
    testing::TTempFolder store("tarnwick-owner");
    if (::geteuid() != 0) {
        EXPECT_EQ(RootOnOthersStoreText(store.Path()), "");
        GTEST_SKIP() << "the refusal itself needs root";
    }
    EXPECT_EQ(RootOnOthersStoreText(store.Path()), "");
    ASSERT_EQ(::chown(store.Path().c_str(), 65534, 65534), 0);
    const std::string text = RootOnOthersStoreText(store.Path());
    EXPECT_NE(text.find("Refusing to run as root on the store in " + store.Path()), std::string::npos) << text;
    EXPECT_NE(text.find("nothing was touched"), std::string::npos) << text;
    ASSERT_EQ(::chown(store.Path().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace tarnwick::platform
