/*
 * Runs each test twice, once as the development build and once as the release build, and checks
 * what api_env then reports: the environment key, the base address, the labels and the window
 * title. The build kind and the chosen environment are state of the whole process, so the fixture
 * forces the first, clears the second and undoes both after each test.
 */
#include "app/api_env.h"

#include "app/app_paths.h"
#include "app/version.h"

#include <gtest/gtest.h>

namespace {

class ApiEnvTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The build kind goes in first, so the environment starts anew under the kind this run is
        // about.
        app_paths::set_frozen_for_tests(GetParam());
        api_env::reset_environment_for_tests();
    }
    void TearDown() override {
        // nullopt takes the forced build kind away; left in place, it would reach whatever test
        // the process runs next.
        app_paths::set_frozen_for_tests(std::nullopt);
        api_env::reset_environment_for_tests();
    }
    bool release() const { return GetParam(); }
};

TEST_P(ApiEnvTest, BaseUrlsHaveTheirFixedShape) {
    EXPECT_TRUE(api_env::API_BASE_PROD.startsWith("https://"));
    EXPECT_TRUE(api_env::API_BASE_DEV.startsWith("http://"));
    for (const QString& base : {api_env::API_BASE_PROD, api_env::API_BASE_DEV}) {
        EXPECT_TRUE(base.endsWith("/api/desktop")) << base.toStdString();
        EXPECT_FALSE(base.endsWith("/"));
    }
}

TEST_P(ApiEnvTest, BeforeAnyChoice) {
    EXPECT_EQ(api_env::allows_env_switch(), !release());
    EXPECT_EQ(api_env::get_environment(), release() ? "prod" : "dev");
    EXPECT_EQ(api_env::get_api_base(), release() ? api_env::API_BASE_PROD : api_env::API_BASE_DEV);
    EXPECT_EQ(api_env::env_label(), release() ? "正式环境" : "开发环境");
    EXPECT_EQ(api_env::window_app_name(), release() ? version::APP_NAME : version::APP_NAME + " beta");
}

struct Choice {
    const char* given;
    const char* dev_build_result;
};

TEST_P(ApiEnvTest, SetEnvironmentIsExactAndCaseSensitive) {
    // Only the exact text "dev" picks the development address; other capitals, a trailing blank,
    // an empty text or an unknown name all fall back to prod.
    const Choice cases[] = {{"dev", "dev"}, {"prod", "prod"}, {"PROD", "prod"}, {"", "prod"}, {"DEV", "prod"},
                            {"staging", "prod"}, {"dev ", "prod"}};
    for (const auto& c : cases) {
        api_env::set_environment(QString::fromUtf8(c.given));
        // A release build stays on prod even when it is given "dev".
        const QString want = release() ? "prod" : c.dev_build_result;
        EXPECT_EQ(api_env::get_environment(), want) << "given '" << c.given << "'";
        EXPECT_EQ(api_env::get_api_base(), want == "dev" ? api_env::API_BASE_DEV : api_env::API_BASE_PROD);
        EXPECT_EQ(api_env::env_label(), want == "dev" ? "开发环境" : "正式环境");
        // The build kind, not the choice, decides these.
        EXPECT_EQ(api_env::allows_env_switch(), !release());
        EXPECT_EQ(api_env::window_app_name().endsWith(" beta"), !release());
    }
}

TEST_P(ApiEnvTest, MenuLabelsDependOnTheKeyAlone) {
    // With prod chosen, the "dev" entry must still show the development address, which proves the
    // label does not follow the current choice.
    api_env::set_environment("prod");
    if (release()) {
        EXPECT_EQ(api_env::env_menu_label("dev"), "开发环境");
        EXPECT_EQ(api_env::env_menu_label("prod"), "正式环境");
    } else {
        EXPECT_EQ(api_env::env_menu_label("dev"), "开发环境\n" + api_env::API_BASE_DEV);
        EXPECT_EQ(api_env::env_menu_label("prod"), "正式环境\n" + api_env::API_BASE_PROD);
        EXPECT_EQ(api_env::env_menu_label("other"), "正式环境\n" + api_env::API_BASE_PROD);
    }
    EXPECT_EQ(api_env::env_label(QString("anything")), "正式环境");
    EXPECT_EQ(api_env::env_label(QString("dev")), "开发环境");
}

INSTANTIATE_TEST_SUITE_P(BuildKinds, ApiEnvTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "release" : "development"; });

}  // namespace
