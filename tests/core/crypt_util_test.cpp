/*
 * Tests the sealing of names and data, the password check value and the main key. Sealing goes
 * from key material through derive_key to a 32-byte key, then to ciphertext with its tag, as bytes
 * or hex; opening takes the same way back. The password tests compare with the Argon2 library
 * itself, and the last ones follow a CryptError as it becomes an AppError and is printed. Nonce,
 * material and salt are fixed, so results can be compared exactly.
 */
#include "core/crypt_util.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include "app/crypt_error.h"
#include "app/error_chain.h"
#include "core/encoding.h"

namespace orvel_depot_lib::crypt_util {
namespace {

// Takes the result without a check, so it is meant for literals known to be valid hex.
Bytes unhex(std::string_view text) {
  return *hex_decode(text);
}
std::string key_text(const CipherKey& k) {
  return std::string(as_text(k.bytes));
}
Bytes key_bytes(const CipherKey& k) {
  return Bytes(k.bytes.begin(), k.bytes.end());
}

// Twelve bytes, the length that sealing and opening accept; FailuresAreOrderly tries 11 and 13.
const Bytes NONCE = unhex("030000000000000000000000");
const Bytes MATERIAL16 = unhex("00112233445566778899aabbccddeeff");
constexpr std::string_view SALT = "c2FsdHNhbHRzYWx0c2FsdA";  // 22 characters, 16 bytes decoded

TEST(DeriveKey, ThresholdRule) {
  // 1 to 16 bytes go through their hex text; 17 and more repeat the bytes themselves.
  EXPECT_EQ(key_text(*derive_key(unhex("ab"))), "abababababababababababababababab");
  // Sixteen bytes make exactly 32 characters, so the text fills the key without repeating.
  EXPECT_EQ(key_text(*derive_key(MATERIAL16)), "00112233445566778899aabbccddeeff");
  // Five bytes make ten characters: three whole copies and then "01" fill the 32.
  EXPECT_EQ(key_text(*derive_key(unhex("0102030405"))), "01020304050102030405010203040501");

  Bytes m17(17);
  for (std::size_t i = 0; i < m17.size(); ++i) m17[i] = static_cast<std::uint8_t>(i + 1);
  Bytes expected17 = m17;
  // 17 bytes and the first 15 of them again make 32. The threshold matters for stored data: taking
  // 17 bytes through hex, or 16 without it, would give another key and nothing sealed before would
  // open.
  expected17.insert(expected17.end(), m17.begin(), m17.begin() + 15);
  EXPECT_EQ(key_bytes(*derive_key(m17)), expected17);

  // Values from 200 down to 161, all different, so the comparison would notice a key taken from
  // anywhere but the first 32 bytes.
  Bytes m40(40);
  for (std::size_t i = 0; i < m40.size(); ++i) m40[i] = static_cast<std::uint8_t>(200 - i);
  EXPECT_EQ(key_bytes(*derive_key(m40)), Bytes(m40.begin(), m40.begin() + 32));

  // Empty material has nothing to repeat and is refused rather than padded.
  EXPECT_FALSE(derive_key({}));
}

TEST(DeriveKey, SixteenBytesSealLikeTheirHexText) {
  // The hex text is 32 bytes long, above the threshold, and is used as it stands. That is the very
  // key the 16 raw bytes are turned into, so both calls seal alike.
  const std::string hex_text = hex_encode(MATERIAL16);
  auto a = encrypt_to_hex(NONCE, MATERIAL16, as_bytes("name"));
  auto b = encrypt_to_hex(NONCE, as_bytes(hex_text), as_bytes("name"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(Seal, HexRoundTripIsDeterministicAndEmptySealsToTheTag) {
  auto empty = encrypt_to_hex(NONCE, MATERIAL16, {});
  ASSERT_TRUE(empty);
  // Nothing but the 16-byte tag, as 32 hex digits.
  EXPECT_EQ(empty->size(), 32u);
  auto opened_empty = decrypt_hex_to_string(NONCE, MATERIAL16, *empty);
  ASSERT_TRUE(opened_empty);
  EXPECT_EQ(*opened_empty, "");

  const std::string text = "照片 2024.jpg";
  auto once = encrypt_to_hex(NONCE, MATERIAL16, as_bytes(text));
  auto twice = encrypt_to_hex(NONCE, MATERIAL16, as_bytes(text));
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);
  // Sizes count bytes, not characters: the two Chinese characters take three bytes each, so the
  // text has 15 bytes and the sealed form 2 * (15 + 16) = 62 digits.
  EXPECT_EQ(once->size(), 2 * (text.size() + TAG_LEN));
  EXPECT_EQ(*decrypt_hex_to_string(NONCE, MATERIAL16, *once), text);

  std::string upper = *once;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*decrypt_hex_to_string(NONCE, MATERIAL16, upper), text);

  auto bytes = encrypt_bytes(NONCE, MATERIAL16, as_bytes(text));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(hex_encode(*bytes), *once);
  EXPECT_EQ(as_text(*decrypt_bytes(NONCE, MATERIAL16, *bytes)), text);
  EXPECT_EQ(as_text(*decrypt_hex_to_bytes(NONCE, MATERIAL16, *once)), text);
}

TEST(Seal, FailuresAreOrderly) {
  const std::string sealed = *encrypt_to_hex(NONCE, MATERIAL16, as_bytes("secret"));
  // A single changed bit in material or nonce has to be enough for opening to fail.
  Bytes other_material = MATERIAL16;
  other_material[3] ^= 1;
  Bytes other_nonce = NONCE;
  other_nonce[11] ^= 1;
  struct Case {
    const char* what;
    Expected<Bytes, CryptError> r;
    CryptError error;
  };
  // The six bytes of "secret" and the tag make 22 bytes or 44 digits. Dropping one digit leaves an
  // odd 43; keeping 30 leaves 15 bytes, one less than a tag. Faults in the hex have an error of
  // their own, while a wrong key, a wrong nonce and too little data all give DecryptError, so a
  // caller cannot tell these apart.
  Case cases[] = {
      {"odd hex", decrypt_hex_to_bytes(NONCE, MATERIAL16, sealed.substr(1)),
       CryptError::DecryptHexDecodeError},
      // Bad hex is reported before the key material is looked at.
      {"odd hex, empty material", decrypt_hex_to_bytes(NONCE, {}, "abc"), CryptError::DecryptHexDecodeError},
      {"non-hex", decrypt_hex_to_bytes(NONCE, MATERIAL16, "zz" + sealed.substr(2)),
       CryptError::DecryptHexDecodeError},
      {"other material", decrypt_hex_to_bytes(NONCE, other_material, sealed), CryptError::DecryptError},
      {"other nonce", decrypt_hex_to_bytes(other_nonce, MATERIAL16, sealed), CryptError::DecryptError},
      {"shorter than tag", decrypt_hex_to_bytes(NONCE, MATERIAL16, sealed.substr(0, 30)),
       CryptError::DecryptError},
      {"empty material", decrypt_bytes(NONCE, {}, *hex_decode(sealed)), CryptError::DecryptError},
      {"short nonce", decrypt_bytes(Bytes(11), MATERIAL16, *hex_decode(sealed)), CryptError::DecryptError},
      {"seal, empty material", encrypt_bytes(NONCE, {}, as_bytes("x")), CryptError::EncryptError},
      {"seal, long nonce", encrypt_bytes(Bytes(13), MATERIAL16, as_bytes("x")), CryptError::EncryptError},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.r);
    EXPECT_EQ(c.r.error(), c.error);
  }
  // Opened bytes that are not text do not come back as a string.
  const std::string not_utf8 = *encrypt_to_hex(NONCE, MATERIAL16, unhex("fffe"));
  // Both bytes are invalid in UTF-8, so it is the conversion to text that fails here.
  EXPECT_FALSE(decrypt_hex_to_string(NONCE, MATERIAL16, not_utf8));
}

TEST(HashPassword, DeterministicPhcStringHexEncoded) {
  auto a = hash_password("correct horse", SALT);
  auto b = hash_password("correct horse", SALT);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The text has 97 characters: 31 up to the salt, 22 of salt, a "$" and 43 for the 32-byte hash.
  // As hex that is 194.
  EXPECT_EQ(a->size(), 194u);
  const std::string phc(as_text(*hex_decode(*a)));
  // rfind with position 0 looks at the start alone, so this tests for a prefix. Costs and salt are
  // part of the stored text, and changing the costs changes the value written for the same
  // password.
  EXPECT_EQ(phc.rfind("$argon2id$v=19$m=19456,t=2,p=1$" + std::string(SALT) + "$", 0), 0u) << phc;
  EXPECT_EQ(argon2id_verify(phc.c_str(), "correct horse", 13), ARGON2_OK);
  EXPECT_EQ(hex_encode(*hex_decode(*a)), *a);  // lower case throughout

  auto other_salt = hash_password("correct horse", "AAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_TRUE(other_salt);
  EXPECT_NE(*other_salt, *a);

  // Four ways to be wrong: "abc" decodes, but to two bytes, too short for Argon2; the second has
  // padding; the third has characters outside the alphabet; and five characters are a length that
  // base64 cannot have.
  for (std::string_view bad_salt : {"abc", "c2FsdA==", "not base64!", "c2Fsd"}) {
    SCOPED_TRACE(bad_salt);
    auto r = hash_password("pw", bad_salt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptError::PasswordHashError);
  }
}

// Check values of the form hash_password writes are checked on memory of the program's own; every other
// form is read by the library as before. Both give what the library's own check gives.
TEST(VerifyPassword, AnswersAsTheLibraryForEveryForm) {
  const std::string own(as_text(*hex_decode(*hash_password("correct horse", SALT))));
  // Taking the hash function as a parameter lets one helper write both the argon2id and the
  // argon2i form. The library ends its text with a null inside the 128-byte buffer, so the string
  // is cut to that length afterwards.
  const auto encoded = [](auto hash_encoded, std::uint32_t t, std::uint32_t m) {
    const Bytes salt = *base64_decode(SALT);
    std::string out(128, '\0');
    EXPECT_EQ(hash_encoded(t, m, 1, "correct horse", 13, salt.data(), salt.size(), 32, out.data(), out.size()), ARGON2_OK);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
  };
  const std::string other_costs = encoded(argon2id_hash_encoded, 1, 4096);
  const std::string other_variant = encoded(argon2i_hash_encoded, 2, 19456);
  struct Case {
    std::string what;
    std::string password;
    std::string phc;
    PasswordCheck expected;
  };
  // The changed hash must still decode, or it would be NotPhc instead of Mismatch. Its last
  // character holds four bits of the hash and two spare ones that have to be zero, which 'A'
  // satisfies. Cutting at the last "$" leaves salt and costs but no hash, and that counts as a
  // broken form, not as a wrong password.
  for (const Case& c : std::initializer_list<Case>{
           {"own form", "correct horse", own, PasswordCheck::Match},
           {"own form, wrong password", "correct hors", own, PasswordCheck::Mismatch},
           {"own form, another hash", "correct horse", own.substr(0, own.size() - 2) + (own.back() == 'A' ? "BA" : "AA"),
            PasswordCheck::Mismatch},
           {"own form, no hash", "correct horse", own.substr(0, own.rfind('$')), PasswordCheck::NotPhc},
           {"other costs", "correct horse", other_costs, PasswordCheck::Match},
           {"other costs, wrong password", "x", other_costs, PasswordCheck::Mismatch},
           {"other variant", "correct horse", other_variant, PasswordCheck::Match},
           {"not a check value", "correct horse", "plain text", PasswordCheck::NotPhc},
           {"broken", "correct horse", "$argon2id$v=19$m=19456,t=2,p=1$!!$!!", PasswordCheck::NotPhc},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify_password(c.password, c.phc), c.expected);
    // The library's own check, for comparison.
    const int library = argon2_verify(c.phc.c_str(), c.password.data(), c.password.size(),
                                      c.phc.starts_with("$argon2i$") ? Argon2_i : Argon2_id);
    // Success alone is compared: for the library Mismatch and NotPhc are both just failures.
    EXPECT_EQ(library == ARGON2_OK, c.expected == PasswordCheck::Match);
  }
}

TEST(MainKey, SaltTextIsUsedAsCharactersNotDecoded) {
  // The check value hashes with the decoded salt; the main key with the salt's characters. Were the
  // two the same, the stored check value would hold the main key in clear.
  const std::string phc(as_text(*hex_decode(*hash_password("pw", SALT))));
  // What follows the last "$" is the raw Argon2 output for the decoded salt.
  const auto check_hash = *base64_decode(phc.substr(phc.rfind('$') + 1));

  auto main_key = derive_main_key("pw", SALT);
  ASSERT_TRUE(main_key);
  // The same length as the hash in the check value, so the difference below comes from the salt
  // and not from a cut: 22 characters here against 16 decoded bytes there.
  EXPECT_EQ(main_key->size(), 32u);
  EXPECT_NE(*main_key, check_hash);
  EXPECT_EQ(*derive_main_key("pw", SALT), *main_key);
  // What decoding the salt would give: exactly the hash inside the stored check value.
  EXPECT_EQ(*derive_main_key("pw", as_text(*base64_decode(SALT))), check_hash);

  auto short_salt = derive_main_key("pw", "1234567");  // below Argon2's 8-byte minimum
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error(), CryptError::PasswordHashError);
}

TEST(CryptError, KeysNamesAndApplicationError) {
  struct Case {
    CryptError e;
    std::string_view name, key;
  };
  for (auto [e, name, key] :
       {Case{CryptError::PasswordNotMatchError, "PasswordNotMatchError", "error.crypt.password.not.match"},
        {CryptError::PasswordHexDecodeError, "PasswordHexDecodeError", "error.crypt.password.hex.decode"},
        {CryptError::PasswordHashError, "PasswordHashError", "error.crypt.password.hash"},
        {CryptError::EncryptError, "EncryptError", "error.crypt.encrypt"},
        {CryptError::DecryptHexDecodeError, "DecryptHexDecodeError", "error.crypt.decrypt.hex.decode"},
        {CryptError::DecryptError, "DecryptError", "error.crypt.decrypt"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(crypt_error_name(e), name);
    EXPECT_EQ(crypt_error_key(e), key);
    // The outer key is the same for every cause. The cause's key becomes the text of the source,
    // where the chain ends, and its name goes into the debug form.
    AppError app = key_decrypt_error(e);
    EXPECT_EQ(app.key(), "error.object.storage.crypt.decrypt");
    ASSERT_NE(app.source(), nullptr);
    EXPECT_EQ(app.source()->text, key);
    EXPECT_EQ(app.source()->source, nullptr);
    EXPECT_EQ(app.debug(), "KeyDecryptError(" + std::string(name) + ")");
  }
  // Three bytes are less than a tag, so opening fails, and from_crypt turns the CryptError into an
  // AppError of kind KeyDecryptError.
  Result<Bytes> lifted = from_crypt(decrypt_bytes(NONCE, MATERIAL16, Bytes(3)));
  ASSERT_FALSE(lifted);
  EXPECT_EQ(lifted.error().kind(), AppErrorKind::KeyDecryptError);
}

TEST(PrintErrorChain, OneLinePerLevel) {
  // Capturing has to start before the print; reading the text also ends it, so the second print
  // needs a new capture.
  testing::internal::CaptureStderr();
  print_error_chain(key_decrypt_error(CryptError::DecryptError));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: error.object.storage.crypt.decrypt\nerror: error.crypt.decrypt\n");

  testing::internal::CaptureStderr();
  print_error_chain(AppError(AppErrorKind::FileNotExists));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: error.gfile.file.not.exists\n");
}

}  // namespace
}  // namespace orvel_depot_lib::crypt_util
