/*
 * Checks how the main secret key and the user code get into an AppContext and come back out of it.
 * Setting the key derives it from a password and the nonce text and leaves only sealed hex text in
 * the context; getting it opens that text again, so the tests compare the opened bytes with a
 * derivation made directly. A bare AppContext shows the state before set-up, while TestCatalog
 * brings a context with a database and a settings table.
 */
#include "app/catalog/key_custody.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/crypt_util.h"
#include "core/encoding.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib {
namespace {

using testing::TEST_COLUMN_NONCE;
using testing::TestCatalog;

Bytes key_bytes(const crypt_util::CipherKey& key) { return Bytes(key.bytes.begin(), key.bytes.end()); }

TEST(KeyCustody, BeforeInitialisationNothingCanBeSealedOrOpened) {
  AppContext ctx;
  EXPECT_EQ(get_nonce(ctx).error().kind(), AppErrorKind::SettingNotExistsError);
  EXPECT_EQ(get_key_material(ctx).error().kind(), AppErrorKind::SettingNotExistsError);
  // A missing key is reported as a decrypt error, not as the missing setting that the getters
  // above and the setter below report.
  EXPECT_EQ(get_main_secret_key(ctx).error().kind(), AppErrorKind::KeyDecryptError);
  auto set = set_main_secret_key(ctx, "pw", std::string(TEST_COLUMN_NONCE));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), AppErrorKind::SettingNotExistsError);
  EXPECT_TRUE(is_main_secret_key_missing(ctx));
}

TEST(KeyCustody, TheKeyIsKeptSealedAndOpensToTheDerivedBytes) {
  TestCatalog run1, run2;
  ASSERT_TRUE(set_main_secret_key(run1.ctx(), "correct horse", std::string(TEST_COLUMN_NONCE)));
  ASSERT_TRUE(set_main_secret_key(run2.ctx(), "correct horse", std::string(TEST_COLUMN_NONCE)));
  EXPECT_FALSE(is_main_secret_key_missing(run1.ctx()));
  EXPECT_TRUE(std::regex_match(*run1.ctx().main_secret_key.get(), std::regex("[0-9a-f]{96}")));

  const Bytes expected = *crypt_util::derive_main_key("correct horse", TEST_COLUMN_NONCE);
  auto key1 = get_main_secret_key(run1.ctx());
  auto key2 = get_main_secret_key(run2.ctx());
  ASSERT_TRUE(key1 && key2);
  EXPECT_EQ(key_bytes(*key1), expected);
  EXPECT_EQ(key_bytes(*key2), expected);  // same password and nonce text: same key in every run
  EXPECT_NE(*run1.ctx().main_secret_key.get(), *run2.ctx().main_secret_key.get());  // sealed per run

  // The salt is the nonce text's characters, never its decoded bytes.
  const Bytes decoded = *base64_decode(TEST_COLUMN_NONCE);
  EXPECT_NE(key_bytes(*key1), *crypt_util::derive_main_key("correct horse", as_text(decoded)));

  // A later unlock with another password leaves the first key in place.
  ASSERT_TRUE(set_main_secret_key(run1.ctx(), "another", std::string(TEST_COLUMN_NONCE)));
  // The second call reported success too, so its result does not tell a caller that the new
  // password was ignored.
  EXPECT_EQ(key_bytes(*get_main_secret_key(run1.ctx())), expected);
}

TEST(KeyCustody, ASaltTheDerivationRefusesStoresNothing) {
  TestCatalog catalog;
  // The nonce text goes to the derivation as its salt, and a refusal there must leave no key
  // behind, since a stored key is not replaced by a later call.
  auto r = set_main_secret_key(catalog.ctx(), "pw", "short");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppErrorKind::EncryptMainSecretKeyError);
  EXPECT_TRUE(is_main_secret_key_missing(catalog.ctx()));
}

TEST(KeyCustody, ASealedKeyThatDoesNotOpenIsAnError) {
  TestCatalog catalog;
  // The text has the form of a sealed key, 96 hex digits for 48 bytes, so it is the opening that
  // fails, as the error's source confirms.
  catalog.ctx().main_secret_key.set(std::string(96, 'a'));
  auto key = get_main_secret_key(catalog.ctx());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), AppErrorKind::KeyDecryptError);
  ASSERT_NE(key.error().source(), nullptr);
  EXPECT_EQ(key.error().source()->text, "error.crypt.decrypt");
}

TEST(KeyCustody, TheUserCodeIsReadOnceFromTheBaseSettings) {
  TestCatalog catalog;
  auto& ctx = catalog.ctx();
  EXPECT_EQ(get_user_code(ctx).error().kind(), AppErrorKind::SettingNotExistsError);
  // A failed lookup is not remembered, so rows added later are still found.
  EXPECT_FALSE(ctx.user_code.is_set());
  // The row with id 2 goes in first and has the newer mtime, so getting "first" shows that neither
  // insertion order nor the latest change picks the row.
  ASSERT_TRUE(ctx.db.exec("insert into settings (id,user_code,mtime) values (2,'later',20),(1,'first',10)"));
  auto code = get_user_code(ctx);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "first");
  ASSERT_TRUE(ctx.db.exec("update settings set user_code='changed'"));
  EXPECT_EQ(*get_user_code(ctx), "first");

  TestCatalog without_code;
  ASSERT_TRUE(without_code.ctx().db.exec("insert into settings (id,mtime) values (1,1)"));
  EXPECT_EQ(get_user_code(without_code.ctx()).error().kind(), AppErrorKind::SettingNotExistsError);
}

TEST(KeyCustody, AFailedReadOfTheSettingsIsADatabaseError) {
  TestCatalog catalog;
  // An absent table must not look like an empty one, which gives SettingNotExistsError.
  ASSERT_TRUE(catalog.ctx().db.exec("drop table settings"));
  auto code = get_user_code(catalog.ctx());
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().kind(), AppErrorKind::Db);
}

}  // namespace
}  // namespace orvel_depot_lib
