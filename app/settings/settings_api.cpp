#include "app/settings/settings_api.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "app/catalog/key_custody.h"
#include "app/settings/base_settings.h"
#include "app/settings/credentials.h"
#include "app/settings/password_gate.h"
#include "app/settings/store_service.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::settings {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::settings::api";

// Addresses appear in spans without user info, query or fragment.
std::string loggable_url(std::string_view url) { return url.empty() ? std::string() : http::redact_url(url); }

// The store part of a command's arguments (the store commands' own, or app_setup's).
model::StoreInfoPayload store_payload(const StoreInfoArgs& a) {
  return {a.store_type, a.name, a.access_key, a.secret_key, a.region, a.bucket_name, a.endpoint};
}
model::StoreInfoPayload store_payload(const ModifyStoreInfoArgs& a) {
  return {a.store_type, a.name, a.access_key, a.secret_key, a.region, a.bucket_name, a.endpoint};
}
model::StoreInfoPayload store_payload(const AppSetupArgs& a) {
  return {a.store_type, a.store_name, a.access_key, a.secret_key, a.region, a.bucket_name, a.endpoint};
}

// Why the store cannot be accepted: the check's own error, or StoreInfoInvalid when the store refused
// the test object; nothing when it took it.
std::optional<AppError> store_refusal(AppContext& ctx, const model::StoreInfoPayload& store) {
  auto verified = verify_store(ctx, store);
  if (!verified) return verified.error();
  if (!*verified) return AppError(AppErrorKind::StoreInfoInvalid);
  return std::nullopt;
}

// The validation answer, logged first as "<what> failed " with the failed rules (never the values).
std::optional<ResponseResult> refuse_invalid(const std::optional<model::ValidationReport>& report,
                                             std::string_view what) {
  if (!report) return std::nullopt;
  log::write(log::Level::Error, TARGET, std::string(what) + " failed " + report->debug_text());
  return ResponseResult::invalid(*report);
}

// A stored row that lacks a compared field counts as changed.
bool unchanged(const serial::StoreInfo& row, const model::StoreInfoPayload& p, bool keys_changed) {
  return !keys_changed && row.type_id == p.store_type && row.name == p.name && row.region == p.region &&
         row.bucket_name == p.bucket_name && row.endpoint == p.endpoint;
}

// A change of the place the keys are sent to: endpoint, bucket or region.
bool target_changed(const serial::StoreInfo& row, const model::StoreInfoPayload& p) {
  return row.region != p.region || row.bucket_name != p.bucket_name || row.endpoint != p.endpoint;
}

// Why the stored keys cannot be sent to the payload's target: the store check run with them. Unopenable
// stored keys refuse as well.
std::optional<AppError> stored_keys_refusal(AppContext& ctx, const serial::StoreInfo& row,
                                            model::StoreInfoPayload target) {
  auto keys =
      open_credentials(ctx, row.nonce.value_or(""), row.access_key.value_or(""), row.secret_key.value_or(""));
  if (!keys) return keys.error();
  target.access_key = std::move(keys->access_key);
  target.secret_key = std::move(keys->secret_key);
  return store_refusal(ctx, target);
}

// One set-up at a time: two overlapping calls must not both find "no base settings" and both write.
std::timed_mutex& setup_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

// The longest one set-up takes, its wait for an earlier one and all its exchanges included: the setting
// ORVEL_DEPOT_SETUP_DEADLINE in whole seconds (1 to 3600), else 120 s.
std::chrono::seconds setup_deadline() {
  constexpr std::chrono::seconds fallback{120};
  const char* text = std::getenv("ORVEL_DEPOT_SETUP_DEADLINE");
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  int seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 3600) return fallback;
  return std::chrono::seconds(seconds);
}

// Raised by a set-up before it unlocks and lowered only once it has succeeded or taken its key back.
std::atomic<bool> setup_deciding{false};

// What a set-up has done so far, so that a failure can take all of it back. While it lives, the key it
// unlocks is withheld from the key-gated commands.
class SetupAttempt {
 public:
  SetupAttempt(AppContext& ctx, bool with_sync_config)
      : ctx_(ctx), was_locked_(is_main_secret_key_missing(ctx)), with_sync_config_(with_sync_config) {
    setup_deciding = true;
  }
  ~SetupAttempt() { setup_deciding = false; }
  SetupAttempt(const SetupAttempt&) = delete;
  SetupAttempt& operator=(const SetupAttempt&) = delete;

  void created(serial::SaveBaseSettingsResponse base) { created_ = std::move(base); }
  const serial::SaveBaseSettingsResponse& base() const { return *created_; }

  // Removes the rows written and locks the context again (only when this set-up unlocked it); then the
  // failure's answer.
  ResponseResult fail(const AppError& error) {
    if (created_) {
      if (auto undone = delete_base_settings(ctx_, *created_, with_sync_config_); !undone) {
        log::write(log::Level::Error, TARGET, "delete base settings failed " + undone.error().debug());
      }
    }
    if (was_locked_) reset_key_cells(ctx_);
    return ResponseResult::fail(error);
  }

 private:
  AppContext& ctx_;
  bool was_locked_;
  bool with_sync_config_;
  std::optional<serial::SaveBaseSettingsResponse> created_;
};

}  // namespace

bool is_key_withheld(const AppContext& ctx) {
  // The flag is read on both sides of the key test: a key seen between two lowered readings was not
  // held by a set-up that could still take it back.
  if (setup_deciding) return true;
  if (is_main_secret_key_missing(ctx)) return true;
  return setup_deciding;
}

ResponseResult app_setup(AppContext& ctx, const AppSetupArgs& a) {
  const auto until = std::chrono::steady_clock::now() + setup_deadline();
  std::unique_lock serial_setup(setup_mutex(), std::defer_lock);
  if (!serial_setup.try_lock_until(until)) {
    log::write(log::Level::Error, TARGET, "app_setup gave up waiting for the set-up before it");
    return ResponseResult::fail(
        AppError(AppErrorKind::ReqwestError, ErrorSource::message("another set-up is still running")));
  }
  // A slow sync server or store cannot hold this set-up, and with it every later one, past the deadline.
  const http::DeadlineScope deadline(until);
  const log::Span span(TARGET, "app_setup",
                       {{"name", a.name},
                        {"lang", a.lang},
                        {"cache_size", a.cache_size},
                        {"store_type", a.store_type},
                        {"store_name", a.store_name},
                        {"region", a.region},
                        {"bucket_name", a.bucket_name},
                        {"endpoint", loggable_url(a.endpoint)},
                        {"sync_url", loggable_url(a.sync_url)}});
  // A catalog that cannot be read may well hold a set-up already; a second one must not be written.
  const auto read = read_base_settings(ctx);
  if (!read) return ResponseResult::fail(read.error());
  const serial::SaveBaseSettingsResponse& existing = *read;
  log::write(log::Level::Debug, TARGET, "get base setting " + serial::debug_text(existing));
  if (!existing.setting_id.empty()) return ResponseResult::fail(AppError(AppErrorKind::StoreAlreadyExistsError));

  const model::SetupPayload payload{a.name,       a.password,    a.lang,       a.cache_size,   a.store_type,
                                    a.store_name, a.access_key,  a.secret_key, a.region,       a.bucket_name,
                                    a.endpoint,   a.sync_url,    a.sync_access_key, a.sync_secret_key};
  if (auto refused = refuse_invalid(payload.validate(), "add store info")) return *refused;

  SetupAttempt attempt(ctx, !payload.sync_url.empty());
  auto created = create_base_settings(ctx, payload);
  if (!created) return attempt.fail(created.error());
  attempt.created(std::move(*created));

  const auto store = store_payload(a);
  if (auto refused = store_refusal(ctx, store)) return attempt.fail(*refused);
  auto id = insert_store_info(ctx, &payload, store);
  if (!id) return attempt.fail(id.error());
  return ResponseResult::success(*id);
}

ResponseResult validate_password(AppContext& ctx, const PasswordArgs& args) {
  return ResponseResult::from_result(settings::validate_password(ctx, args.password));
}

ResponseResult query_base_settings(AppContext& ctx) {
  const log::Span span(TARGET, "query_base_settings");
  return ResponseResult::success(get_base_settings(ctx));
}

ResponseResult modify_base_settings(AppContext& ctx, const ModifyBaseSettingsArgs& a) {
  const log::Span span(TARGET, "modify_base_settings",
                       {{"setting_id", a.setting_id}, {"lang", a.lang}, {"sync_url", loggable_url(a.sync_url)}});
  std::int64_t id = 0;
  const char* end = a.setting_id.data() + a.setting_id.size();
  if (auto [ptr, ec] = std::from_chars(a.setting_id.data(), end, id); ec != std::errc() || ptr != end) {
    return ResponseResult::fail(AppError(AppErrorKind::InvalidParameter));
  }
  auto found = SettingsTable::select_settings_by_id(ctx.db, id);
  if (!found) return ResponseResult::fail(AppError(AppErrorKind::Db));
  // The base settings read the user settings row set-up made, whose id is 0, not the settings id.
  if (*found && !UserSettingsTable::update_user_settings_lang(ctx.db, a.lang, 0)) {
    return ResponseResult::fail(AppError(AppErrorKind::Db));
  }
  return ResponseResult::success(std::string("OK"));
}

ResponseResult query_store(AppContext& ctx) {
  const log::Span span(TARGET, "query_store");
  return ResponseResult::from_result(query_store_info(ctx));
}

ResponseResult add_store_info(AppContext& ctx, const StoreInfoArgs& a) {
  const log::Span span(TARGET, "add_store_info",
                       {{"store_type", a.store_type},
                        {"name", a.name},
                        {"region", a.region},
                        {"bucket_name", a.bucket_name},
                        {"endpoint", loggable_url(a.endpoint)}});
  const auto store = store_payload(a);
  if (auto refused = refuse_invalid(store.validate(), "add store info")) return *refused;
  if (auto refused = store_refusal(ctx, store)) return ResponseResult::fail(*refused);
  return ResponseResult::from_result(insert_store_info(ctx, nullptr, store));
}

ResponseResult modify_store_info(AppContext& ctx, const ModifyStoreInfoArgs& a) {
  const log::Span span(TARGET, "modify_store_info",
                       {{"id", a.id},
                        {"store_type", a.store_type},
                        {"name", a.name},
                        {"region", a.region},
                        {"bucket_name", a.bucket_name},
                        {"endpoint", loggable_url(a.endpoint)}});
  const auto store = store_payload(a);
  if (auto refused = refuse_invalid(store.validate(), "modify store info")) return *refused;
  auto found = StoreInfoTable::select_store_info_by_id(ctx.db, a.id);
  if (!found) {
    const ErrorSource* cause = found.error().source();
    return ResponseResult::fail(cause ? cause->text : std::string(found.error().key()));
  }
  if (!*found) return ResponseResult::fail(AppError(AppErrorKind::StoreNotExistsError));

  const bool keys_changed = !(is_masked_key(a.access_key) && is_masked_key(a.secret_key));
  if (unchanged(**found, store, keys_changed)) return ResponseResult::success(std::string("OK"));
  if (keys_changed) {
    if (auto refused = store_refusal(ctx, store)) return ResponseResult::fail(*refused);
  } else if (target_changed(**found, store)) {
    // The stored keys are about to go to a new target: it must take them before anything is saved.
    if (auto refused = stored_keys_refusal(ctx, **found, store)) return ResponseResult::fail(*refused);
  }
  if (auto updated = update_store_info(ctx, a.id, store); !updated) return ResponseResult::fail(updated.error());
  return ResponseResult::success(std::string("OK"));
}

}  // namespace orvel_depot_lib::settings
