// StoreParameter: the connection data of one store as the catalog keeps it, keys still encrypted.
//
// Both keys are lowercase hexadecimal of their AES-256-GCM-SIV ciphertext and tag under the main key and
// the row's 12-byte nonce (`nonce`, hexadecimal). Opening them into a StoreAccess is the credential
// crypto's step (StoreKeyOpener), taken immediately before each object operation. Plain values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::gfile {

struct StoreParameter {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string bucket_name;
  std::string endpoint;
  std::string nonce;
};

// Reads the store_info row with an id: nullopt when there is none, Db when the read fails.
using StoreRowReader = std::function<Result<std::optional<serial::StoreInfo>>(std::string_view store_id)>;
// Decrypts the keys of a stored store with the main key (KeyDecryptError, or the main key's error).
using StoreKeyOpener = std::function<Result<StoreAccess>(const StoreParameter&)>;

// The six columns of a store row, as stored; StoreInfoInvalid when one of them is missing.
Result<StoreParameter> store_parameter_from_row(const serial::StoreInfo& row);

}  // namespace orvel_depot_lib::gfile
