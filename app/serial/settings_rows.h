// The rows of the settings tables (settings, user_settings, store_info, sync_config) and the two
// settings replies to the interface (SaveBaseSettingsResponse, StoreInfoResponse). No field here is a
// byte string: credentials arrive already enciphered, as lowercase hexadecimal text. Nonces are
// redacted fields: debug texts and the statement log show them by length only.
//
// Plain values; the serialised forms come from the row engine (row_engine.h) and are safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/serial/row_engine.h"

namespace orvel_depot_lib::serial {

// The user's base settings; the row with the smallest mtime is the one in force.
struct Settings : RowBase<Settings> {
  std::optional<std::int64_t> id;     // creation time in milliseconds
  std::optional<std::string> name;
  std::optional<std::string> nonce;   // the password salt: 16 bytes as 22 unpadded base64 characters
  std::optional<std::string> user_code;  // ULID text; the first segment of every object key
  std::optional<std::string> email;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> src;
};
inline constexpr auto SETTINGS_FIELDS = fields<Settings>(
    "Settings", field("id", &Settings::id), field("name", &Settings::name), redacted_field("nonce", &Settings::nonce),
    field("user_code", &Settings::user_code), field("email", &Settings::email), field("ctime", &Settings::ctime),
    field("mtime", &Settings::mtime), field("src", &Settings::src));
template <>
struct RowSchema<Settings> {
  static constexpr const auto& table = SETTINGS_FIELDS;
};

// The settings of this installation (one row, id 0); never leaves the database.
struct UserSettings : RowBase<UserSettings> {
  std::optional<std::int64_t> id;
  std::optional<std::string> device_id;
  std::optional<std::string> password;  // the password check value, hex text
  std::optional<std::string> lang;
  std::optional<std::int32_t> cache_size;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> app_inst_id;
};
inline constexpr auto USER_SETTINGS_FIELDS = fields<UserSettings>(
    "UserSettings", field("id", &UserSettings::id), field("device_id", &UserSettings::device_id),
    field("password", &UserSettings::password), field("lang", &UserSettings::lang),
    field("cache_size", &UserSettings::cache_size), field("ctime", &UserSettings::ctime),
    field("mtime", &UserSettings::mtime), field("app_inst_id", &UserSettings::app_inst_id));
template <>
struct RowSchema<UserSettings> {
  static constexpr const auto& table = USER_SETTINGS_FIELDS;
};

// The reply of the base-settings query; an empty setting_id means first-run set-up has not happened.
struct SaveBaseSettingsResponse : RowBase<SaveBaseSettingsResponse> {
  std::string setting_id;  // the settings row's id as decimal text
  std::string name;
  std::string user_code;
  std::string lang;
  std::int32_t cache_size = 0;
  std::string app_inst_id;
};
inline constexpr auto SAVE_BASE_SETTINGS_RESPONSE_FIELDS = fields<SaveBaseSettingsResponse>(
    "SaveBaseSettingsResponse", field("setting_id", &SaveBaseSettingsResponse::setting_id),
    field("name", &SaveBaseSettingsResponse::name), field("user_code", &SaveBaseSettingsResponse::user_code),
    field("lang", &SaveBaseSettingsResponse::lang), field("cache_size", &SaveBaseSettingsResponse::cache_size),
    field("app_inst_id", &SaveBaseSettingsResponse::app_inst_id));
template <>
struct RowSchema<SaveBaseSettingsResponse> {
  static constexpr const auto& table = SAVE_BASE_SETTINGS_RESPONSE_FIELDS;
};

// One object store the user configured; access_key and secret_key are enciphered hex text.
struct StoreInfo : RowBase<StoreInfo> {
  std::optional<std::string> id;
  std::optional<std::int32_t> type_id;
  std::optional<std::string> name;
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> nonce;  // 12 bytes as 24 lowercase hex characters, under which both keys are sealed
  std::optional<std::string> region;
  std::optional<std::string> bucket_name;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> ctime;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> src;
};
inline constexpr auto STORE_INFO_FIELDS = fields<StoreInfo>(
    "StoreInfo", field("id", &StoreInfo::id), field("type_id", &StoreInfo::type_id), field("name", &StoreInfo::name),
    field("access_key", &StoreInfo::access_key), field("secret_key", &StoreInfo::secret_key),
    redacted_field("nonce", &StoreInfo::nonce), field("region", &StoreInfo::region),
    field("bucket_name", &StoreInfo::bucket_name), field("endpoint", &StoreInfo::endpoint),
    field("ctime", &StoreInfo::ctime), field("mtime", &StoreInfo::mtime), field("src", &StoreInfo::src));
template <>
struct RowSchema<StoreInfo> {
  static constexpr const auto& table = STORE_INFO_FIELDS;
};

// The sync server configuration (at most one row); the keys are enciphered hex text.
struct SyncConfig : RowBase<SyncConfig> {
  std::optional<std::string> url;
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> nonce;
};
inline constexpr auto SYNC_CONFIG_FIELDS =
    fields<SyncConfig>("SyncConfig", field("url", &SyncConfig::url), field("access_key", &SyncConfig::access_key),
                       field("secret_key", &SyncConfig::secret_key), redacted_field("nonce", &SyncConfig::nonce));
template <>
struct RowSchema<SyncConfig> {
  static constexpr const auto& table = SYNC_CONFIG_FIELDS;
};

// One item of the store list shown to the interface: never the nonce, the times, or a key in full.
struct StoreInfoResponse : RowBase<StoreInfoResponse> {
  std::string id;
  std::string store_type;  // type_id in decimal
  std::string name;
  std::string access_key;  // masked
  std::string secret_key;  // masked
  std::string region;
  std::string bucket_name;
  std::string endpoint;
};
inline constexpr auto STORE_INFO_RESPONSE_FIELDS = fields<StoreInfoResponse>(
    "StoreInfoResponse", field("id", &StoreInfoResponse::id), field("store_type", &StoreInfoResponse::store_type),
    field("name", &StoreInfoResponse::name), field("access_key", &StoreInfoResponse::access_key),
    field("secret_key", &StoreInfoResponse::secret_key), field("region", &StoreInfoResponse::region),
    field("bucket_name", &StoreInfoResponse::bucket_name), field("endpoint", &StoreInfoResponse::endpoint));
template <>
struct RowSchema<StoreInfoResponse> {
  static constexpr const auto& table = STORE_INFO_RESPONSE_FIELDS;
};

// A stored key text shown as its first four characters, "***" and its last four (the parts overlap
// for texts of four to seven characters). Nothing for a text shorter than four characters.
std::optional<std::string> mask_key(std::string_view stored);

// The store list item of a row; nothing when a field it needs is absent or a key cannot be masked.
std::optional<StoreInfoResponse> to_store_info_response(const StoreInfo& row);

}  // namespace orvel_depot_lib::serial
