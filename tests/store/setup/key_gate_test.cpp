#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app/catalog/key_custody.h"

namespace orvel_depot_lib {
namespace {

// The answer of one call, its body run on the calling thread.
std::string call(const Dispatcher& d, std::string_view name, nlohmann::json args = nlohmann::json::object()) {
  std::string out;
  CommandCall c{.name = std::string(name), .payload = std::move(args), .context = {},
                .respond = [&](CommandReply r) { out = r ? *r : "rejected: " + r.error().text; }};
  EXPECT_TRUE(d.invoke_handler(std::move(c))) << name;
  return out;
}

bool gated(std::string_view name) {
  return std::find(KEY_GATED_COMMANDS.begin(), KEY_GATED_COMMANDS.end(), name) != KEY_GATED_COMMANDS.end();
}

TEST(KeyGate, StateChangingCommandsAreRefusedOnlyWhileLocked) {
  bool locked = true;
  Dispatcher d;
  std::vector<std::string_view> names;
  std::apply([&](const auto&... spec) { (names.push_back(spec.name), ...); }, ALL_COMMANDS);
  std::apply([&](const auto&... spec) {
    (d.add(spec, [](auto, const CallContext&) -> CommandReply { return std::string("ran"); }), ...);
  }, ALL_COMMANDS);
  d.refuse_while_locked([&] { return locked; }, {KEY_GATED_COMMANDS.begin(), KEY_GATED_COMMANDS.end()}, "refused");

  for (std::string_view name : names) {
    SCOPED_TRACE(name);
    // Arguments are not even decoded while the gate is shut.
    const std::string reply = call(d, name);
    if (gated(name)) {
      EXPECT_EQ(reply, "refused");
    }
    else EXPECT_NE(reply, "refused");
  }
  locked = false;
  for (std::string_view name : KEY_GATED_COMMANDS) EXPECT_NE(call(d, name), "refused") << name;
}

TEST(KeyGate, TheProgramsGateAnswersWithTheKeyLockedError) {
  ASSERT_TRUE(is_main_secret_key_missing());
  Dispatcher d;
  register_commands(d);
  const std::string locked = R"({"code":"FAIL","msg":"error.object.storage.crypt.decrypt","data":null})";
  EXPECT_EQ(call(d, "add_store_info"), locked);
  EXPECT_EQ(call(d, "modify_store_info"), locked);
  EXPECT_EQ(call(d, "modify_base_settings"), locked);
  EXPECT_EQ(call(d, "need_password"), R"({"code":"SUCCESS","msg":null,"data":true})");
}

}  // namespace
}  // namespace orvel_depot_lib
