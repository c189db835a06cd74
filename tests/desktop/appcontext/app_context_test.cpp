#include "desktop/appcontext/app_context.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(AppContext, BuiltFromTheEmbeddedPage) {
  const AssetStore store(embeddedAssets());
  auto context = buildAppContext(store);
  ASSERT_TRUE(context) << context.error().message();
  EXPECT_EQ(context->mainWindow.title, "Orvane Agent 工具箱");
  EXPECT_EQ(context->mainWindow.size.width, 1360);
  EXPECT_EQ(context->mainWindow.minSize.height, 520);
  EXPECT_FALSE(context->mainWindow.visibleAtCreation);
  EXPECT_EQ(context->package.version.minor, 2u);
  EXPECT_EQ(context->package.version.patch, 152u);
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
  for (std::string_view hash : store.scriptHashes()) EXPECT_NE(context->contentSecurityPolicy.find(hash), std::string::npos);
  EXPECT_EQ(context->allowedWindowOperations.size(), 17u);
}

TEST(AppContext, PageWithoutIndexFails) {
  const EmbeddedAssets none{};
  const AssetStore store(none);
  EXPECT_FALSE(buildAppContext(store));
}

TEST(AppContext, VersionsAreThreeDecimalNumbers) {
  EXPECT_TRUE(parseSemanticVersion("0.2.152"));
  EXPECT_TRUE(parseSemanticVersion("10.0.0"));
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "-1.2.3", "1..3", "1.2.99999999999"})
    EXPECT_FALSE(parseSemanticVersion(bad)) << bad;
}

TEST(WindowOperations, SeventeenNamedOperations) {
  for (std::string_view name : kWindowOperationNames) {
    const auto operation = windowOperationNamed(name);
    ASSERT_TRUE(operation) << name;
    EXPECT_EQ(nameOf(*operation), name);
  }
  EXPECT_FALSE(windowOperationNamed("close"));
  EXPECT_FALSE(windowOperationNamed("set_title"));
}

}  // namespace
}  // namespace orvane::desktop
