/*
 * Decodes JSON payloads into the typed argument structs of the commands and checks the struct or
 * the error text that comes back. One group of tests folds over ALL_COMMANDS and builds each
 * payload from the spec's own field list, so a command added to that table is covered without new
 * code. The others write payloads by hand to pin key names, integer ranges and exact error texts.
 * Both groups go through decode, and no state is shared between tests.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

#include <set>

namespace orvel_depot_lib {
namespace {

using nlohmann::json;

// A value of the member's type that decodes.
json sample(const std::string*) { return "text"; }
// In these overloads the pointer only selects the type and is never read. A field of a type
// without an overload, such as double, stops valid_payload from compiling.
json sample(const bool*) { return true; }
json sample(const std::uint8_t*) { return 200; }
json sample(const std::int32_t*) { return -7; }
// Above the int32 maximum of 2147483647, so a uint64 member decoded as int32 would be refused.
json sample(const std::uint64_t*) { return 3000000000ULL; }
json sample(const TextList*) { return json::array({"a", "b"}); }

// The caller label built here ends up in the error text, as in "missing argument pageNo of command
// query_recent_files".
template <class Spec>
auto decode(const Spec& spec, const json& payload) {
  using Args = typename Spec::args_type;
  return shell::decode_args<Args>(&payload, spec.fields, "command " + std::string(spec.name));
}

// Walks the spec's field tuple and stores one sample under each key. The empty args object exists
// only so that the address of each member has the right type for choosing a sample overload. A
// spec without fields yields an empty object.
template <class Spec>
json valid_payload(const Spec& spec) {
  json payload = json::object();
  const typename Spec::args_type args{};
  std::apply([&](const auto&... f) { ((payload[std::string(f.key)] = sample(&(args.*f.member))), ...); }, spec.fields);
  return payload;
}

TEST(CommandArgs, ThirtyNineDistinctNames) {
  // The set drops duplicates, so two specs sharing a name would make the count fall short of 39.
  // Adding a command means raising that number.
  std::set<std::string_view> names;
  std::apply([&](const auto&... spec) { (names.insert(spec.name), ...); }, ALL_COMMANDS);
  EXPECT_EQ(names.size(), 39u);
  EXPECT_TRUE(is_command_name("need_password"));
  EXPECT_TRUE(is_command_name("restore_delete_files"));
  for (std::string_view bad : {"Need_password", "need_password ", "", "nope", "needPassword"}) {
    EXPECT_FALSE(is_command_name(bad)) << bad;
  }
}

// Edits copies, so the next field starts again from the full payload. A failing ASSERT leaves only
// this helper, and the fold in check_command goes on with the next field.
template <class Spec, class Field>
void check_key_is_required(const Spec& spec, const json& payload, const Field& field) {
  const std::string key(field.key), caller = "command " + std::string(spec.name);
  json missing = payload;
  missing.erase(key);
  auto m = decode(spec, missing);
  ASSERT_FALSE(m.has_value()) << key;
  EXPECT_EQ(m.error().text, "missing argument " + key + " of " + caller);
  // A null value is a key that is present, so the text says "invalid" and not "missing". Only the
  // start is compared, because what follows "expected" depends on the field's type.
  json null = payload;
  null[key] = nullptr;
  auto n = decode(spec, null);
  ASSERT_FALSE(n.has_value()) << key;
  EXPECT_EQ(n.error().text.rfind("invalid argument " + key + " of " + caller + " - expected", 0), 0u) << n.error().text;
}

template <class Spec>
void check_command(const Spec& spec) {
  SCOPED_TRACE(std::string(spec.name));
  const json payload = valid_payload(spec);
  EXPECT_TRUE(decode(spec, payload).has_value());
  std::apply([&](const auto&... field) { (check_key_is_required(spec, payload, field), ...); }, spec.fields);
}

// Every command: a full payload decodes; each key left out, or null, fails naming that key and command.
TEST(CommandArgs, EveryKeyIsRequiredAndNullIsRefused) {
  std::apply([](const auto&... spec) { (check_command(spec), ...); }, ALL_COMMANDS);
}

TEST(CommandArgs, DecodedValuesLandInTheirMembers) {
  // The additional key "extra" must not make the decode fail.
  auto a = decode(APP_SETUP, json{{"name", "n"}, {"password", "p"}, {"lang", "zh"}, {"cacheSize", 3}, {"storeType", 2},
                                 {"storeName", "s"}, {"accessKey", "ak"}, {"secretKey", "sk"}, {"region", "r"},
                                 {"bucketName", "b"}, {"endpoint", "e"}, {"syncUrl", "u"}, {"syncAccessKey", "sa"},
                                 {"syncSecretKey", "ss"}, {"extra", 1}});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->cache_size, 3);
  EXPECT_EQ(a->store_type, 2);
  EXPECT_EQ(a->store_name, "s");
  EXPECT_EQ(a->sync_secret_key, "ss");
  auto d = decode(DO_DELETE_FILES, json{{"isDeleteAll", false}, {"ids", json::array({"x", "y"})}});
  ASSERT_TRUE(d.has_value());
  // List order is kept. The outer parentheses stop the macro from splitting its arguments at the
  // comma inside the braces.
  EXPECT_EQ(d->ids, (TextList{"x", "y"}));
  EXPECT_FALSE(d->is_delete_all);
}

TEST(CommandArgs, IntegerWidthsAndForms) {
  struct Case {
    const char* what;
    json value;
    bool file_listing_ok;  // pageNo of list_dir_by_pid (int32)
    bool task_list_ok;     // pageNo of query_uploading_task (uint64)
  };
  // Each value is tried against both integer types. 2147483647 and -2147483648 are the int32
  // limits and 18446744073709551615 is the uint64 maximum, while 3000000000 fits only uint64. 1.0
  // and 1e3 are whole numbers, but the JSON library stores them as floating point, so both types
  // refuse them.
  for (const auto& c : {Case{"1", 1, true, true},
                        Case{"-1", -1, true, false},
                        Case{"3000000000", 3000000000LL, false, true},
                        Case{"2147483647", 2147483647, true, true},
                        Case{"-2147483648", -2147483648LL, true, false},
                        Case{"18446744073709551615", 18446744073709551615ULL, false, true},
                        Case{"1.0", 1.0, false, false},
                        Case{"1e3", json::parse("1e3"), false, false},
                        Case{"\"1\"", "1", false, false},
                        Case{"null", nullptr, false, false},
                        Case{"true", true, false, false}}) {
    SCOPED_TRACE(c.what);
    auto listing = decode(LIST_DIR_BY_PID, json{{"pid", "0"}, {"orderType", 0}, {"pageNo", c.value}, {"pageSize", 20}});
    EXPECT_EQ(listing.has_value(), c.file_listing_ok);
    if (!listing) {
      EXPECT_NE(listing.error().text.find("pageNo of command list_dir_by_pid"), std::string::npos);
    }
    auto tasks = decode(QUERY_UPLOADING_TASK, json{{"pageNo", c.value}, {"pageSize", 20}});
    EXPECT_EQ(tasks.has_value(), c.task_list_ok);
  }
}

TEST(CommandArgs, OrderTypeIsUint8) {
  // Only the first element spells out std::pair, which fixes the element type for the braced ones
  // after it. The cases sit on both sides of the range 0 to 255.
  for (auto [value, ok] : {std::pair{json(0), true}, {json(255), true}, {json(256), false}, {json(-1), false}}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(decode(LIST_DIR_BY_PID, json{{"pid", "0"}, {"orderType", value}, {"pageNo", 1}, {"pageSize", 20}})
                  .has_value(),
              ok);
  }
  auto out = decode(GET_PREV_NEXT_FILE, json{{"fileId", "f"}, {"pid", "0"}, {"orderType", 256}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text,
            "invalid argument orderType of command get_prev_next_file - expected uint8 but got 256 (out of range)");
}

TEST(CommandArgs, TextListsBoolsAndWrongKeys) {
  EXPECT_TRUE(decode(STAR_FILES, json{{"fileIds", json::array()}}).has_value());
  // A lone text is not wrapped into a list of one.
  auto single = decode(STAR_FILES, json{{"fileIds", "a"}});
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().text, "invalid argument fileIds of command star_files - expected a list of texts but got a string");
  // Elements are counted from 0, so in "element 1 is 1" the first number is the position and the
  // second the offending value.
  auto number = decode(STAR_FILES, json{{"fileIds", json::array({"a", 1})}});
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().text,
            "invalid argument fileIds of command star_files - expected a list of texts but element 1 is 1");
  // The key that download_files expects is fileIdList.
  auto wrong_key = decode(DOWNLOAD_FILES, json{{"fileIds", json::array()}});
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error().text, "missing argument fileIdList of command download_files");
  // Keys match exactly, so page_no does not stand in for pageNo.
  auto snake = decode(QUERY_RECENT_FILES, json{{"page_no", 1}, {"pageSize", 1}});
  ASSERT_FALSE(snake.has_value());
  EXPECT_EQ(snake.error().text, "missing argument pageNo of command query_recent_files");
  // Numbers, the text "true" and null are not converted to bool.
  for (const json& v : {json(1), json("true"), json(nullptr)}) {
    auto b = decode(CREATE_DIR, json{{"pid", "0"}, {"name", "n"}, {"isEncrypt", v}, {"storeId", "s"}});
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().text.rfind("invalid argument isEncrypt of command create_dir - expected bool", 0), 0u);
  }
}

TEST(CommandArgs, FirstFailureInTableOrderIsReported) {
  // Both pageNo and pageSize are wrong, and keys come in the opposite order: pageNo is named.
  auto out = decode(SEARCH, json{{"pageSize", "x"}, {"pageNo", "y"}, {"orderType", 1}, {"keyWord", "k"}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text.rfind("invalid argument pageNo of command search", 0), 0u);
  // A payload that is not an object has no keys.
  auto not_object = decode(RENAME_FILE, json::array({"f", "n"}));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().text, "missing argument fileId of command rename_file");
}

TEST(CommandArgs, CommandsWithoutArgumentsTakeAnyPayload) {
  // With no fields to look up, the payload's shape does not matter, not even null or an array.
  for (const json& payload : {json(nullptr), json("raw"), json::array({1}), json{{"x", 1}}}) {
    EXPECT_TRUE(decode(QUERY_BASE_SETTINGS, payload).has_value());
    EXPECT_TRUE(decode(QUERY_TO_DELETE_FILES, payload).has_value());
  }
}

// The page's message-line parser cuts at colons and commas; a rejection keeps the whole sentence.
TEST(CommandArgs, RejectionTextsHoldNoColonOrComma) {
  auto out = decode(SEARCH, json{{"keyWord", "k"}, {"orderType", 1.5}, {"pageNo", 1}, {"pageSize", 1}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text.find_first_of(":,"), std::string::npos) << out.error().text;
}

}  // namespace
}  // namespace orvel_depot_lib
