#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake_google.h"
#include "google_auth/google_settings.h"
#include "google_auth/token_store.h"
#include "test_files.h"

// A fresh temporary config folder and a fake Google on a loopback port for each test,
// with the host's settings pointed at it and a clock the test can set.
class GoogleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-google");
        std::filesystem::create_directories(root / "app");
        context.folders = {[this] { return daystack::Result<std::filesystem::path>(root / "app" / "daystack"); },
                           [this] { return daystack::Result<std::filesystem::path>(root / "config"); },
                           [this] { return daystack::Result<std::filesystem::path>(root / "user-data"); }};
        context.settings = settings_for(google);
        context.now = [this] { return now; };
        // Each request is answered once; the retry tests set their own policy.
        context.retry = daystack::google::RetryPolicy::single_try();
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static daystack::google::GoogleSettings settings_for(const daystack::fake::FakeGoogle& fake) {
        daystack::google::GoogleSettings settings;
        settings.client_id = daystack::fake::FakeGoogle::client_id;
        settings.client_secret = daystack::fake::FakeGoogle::client_secret;
        settings.auth_endpoint = fake.auth_endpoint();
        settings.token_endpoint = fake.token_endpoint();
        settings.revoke_endpoint = fake.revoke_endpoint();
        settings.userinfo_endpoint = fake.userinfo_endpoint();
        settings.calendar_base = fake.base_url();
        return settings;
    }

    std::filesystem::path auth_file() const { return root / "config" / "com.tidewell.app" / "google_auth.json"; }

    std::string auth_file_text() const { return slurp(auth_file()); }

    void write_auth_file(const std::string& text) {
        std::filesystem::create_directories(auth_file().parent_path());
        put(auth_file(), text);
    }

    // A connected account whose access token is good for another hour.
    daystack::fake::FakeGoogle::Tokens connect() {
        const auto tokens = google.issue_tokens();
        EXPECT_TRUE(
            daystack::google::save_google_auth(context.folders, {tokens.access_token, tokens.refresh_token, now + 3600})
                .ok());
        google.clear_requests();
        return tokens;
    }

    std::filesystem::path root;
    std::int64_t now = 1'714'521'600;  // 2024-05-01T00:00:00Z
    daystack::fake::FakeGoogle google;
    daystack::google::GoogleContext context;
};
