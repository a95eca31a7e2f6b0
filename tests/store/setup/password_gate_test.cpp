#include "app/settings/password_gate.h"

#include <gtest/gtest.h>

#include "app/settings/base_settings.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::settings {
namespace {

using test::PASSWORD;

// "true", or the failure's message key.
std::string outcome(const Expected<bool, std::string>& r) { return r ? (*r ? "true" : "false") : r.error(); }

model::SetupPayload setup_payload() {
  model::SetupPayload p;
  p.name = "tester";
  p.password = PASSWORD;
  p.lang = "en";
  p.cache_size = 512;
  return p;
}

// A catalog set up once with PASSWORD, then opened again as the next start of the program would.
class PasswordGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_base_settings(catalog_.ctx(), setup_payload()));
    restarted_ = catalog_.catalog().reopen();
    ASSERT_NE(restarted_, nullptr);
  }
  AppContext& ctx() { return *restarted_; }
  std::string salt() { return *catalog_.all_settings().front().nonce; }
  void set_check_value(const db::DbValue& value) {
    ASSERT_TRUE(ctx().db.exec("update user_settings set password=? where id=?", {value, db::DbValue(0)}));
  }
  Bytes main_key() {
    auto key = get_main_secret_key(ctx());
    EXPECT_TRUE(key);
    return key ? Bytes(key->bytes.begin(), key->bytes.end()) : Bytes{};
  }

  test::SetupCatalog catalog_;
  std::unique_ptr<AppContext> restarted_;
};

TEST_F(PasswordGate, TheRightPasswordUnlocksWithTheKeySaltedByTheSaltText) {
  ASSERT_TRUE(is_main_secret_key_missing(ctx()));
  EXPECT_EQ(outcome(validate_password(ctx(), "wrong-password")), std::string(PASSWORD_INCORRECT));
  EXPECT_TRUE(is_main_secret_key_missing(ctx()));

  EXPECT_EQ(outcome(validate_password(ctx(), PASSWORD)), "true");
  EXPECT_FALSE(is_main_secret_key_missing(ctx()));
  EXPECT_EQ(*ctx().column_nonce.get(), salt());

  // The main key is salted with the 22 characters of the salt text; the check value with its 16
  // decoded bytes. Were both the same, the stored check value would hold the main key.
  const Bytes key = main_key();
  EXPECT_EQ(key, *crypt_util::derive_main_key(PASSWORD, salt()));
  const std::string phc(as_text(*hex_decode(*catalog_.user_settings().front().password)));
  EXPECT_EQ(phc.find(base64_encode(key)), std::string::npos);
  EXPECT_NE(phc.find("$" + salt() + "$"), std::string::npos) << phc;

  // Once unlocked: the right password again keeps the first key, a wrong one changes nothing.
  EXPECT_EQ(outcome(validate_password(ctx(), PASSWORD)), "true");
  EXPECT_EQ(outcome(validate_password(ctx(), "")), std::string(PASSWORD_INCORRECT));
  EXPECT_FALSE(is_main_secret_key_missing(ctx()));
  EXPECT_EQ(main_key(), key);
}

TEST_F(PasswordGate, DamagedCheckValuesKeepTheProcessLocked) {
  struct Case {
    db::DbValue check_value;
    std::string answer;
    std::string logged;  // "" for no error record
  };
  const std::string hex_error = "error.hex.decode.setting.password";
  const Case cases[] = {
      {db::DbValue(""), std::string(PASSWORD_INCORRECT), "create passwordhash failed"},
      {db::DbValue("abc"), hex_error, ""},
      {db::DbValue("zz"), hex_error, ""},
      {db::DbValue("ff41"), hex_error, "passwd to string error invalid utf-8 sequence from index 0"},
      {db::DbValue(hex_encode(as_bytes("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$bm90IGEgaGFzaA"))),
       std::string(PASSWORD_INCORRECT), ""},
      {db::DbValue(), std::string(PASSWORD_INCORRECT), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.logged);
    test::LogCapture log;
    set_check_value(c.check_value);
    EXPECT_EQ(outcome(validate_password(ctx(), PASSWORD)), c.answer);
    EXPECT_TRUE(is_main_secret_key_missing(ctx()));
    const std::string text = log.text();
    if (!c.logged.empty()) {
      EXPECT_NE(text.find("[ERROR] " + c.logged + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find(PASSWORD), std::string::npos);
  }
}

TEST_F(PasswordGate, WithoutUserSettingsOrSaltNoPasswordIsRight) {
  ASSERT_TRUE(ctx().db.exec("update settings set nonce=NULL"));
  EXPECT_FALSE(validate_password(ctx(), PASSWORD));
  EXPECT_TRUE(is_main_secret_key_missing(ctx()));

  ASSERT_TRUE(ctx().db.exec("delete from user_settings"));
  EXPECT_EQ(outcome(validate_password(ctx(), PASSWORD)), std::string(PASSWORD_INCORRECT));
  EXPECT_TRUE(is_main_secret_key_missing(ctx()));
}

}  // namespace
}  // namespace orvel_depot_lib::settings
