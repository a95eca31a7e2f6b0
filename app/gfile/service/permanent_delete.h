// Permanent deletion: one catalog entry removed for good — its chunk objects in the store, its local
// leftovers and its catalog rows — and the same for the entry of one trash row.
//
// Order, which decides what a failure or a kill leaves: a folder goes with everything below it, entries
// before their folder, DELETION_BATCH entries at a time. Many entries asked for at once (trash entries
// deleted for good together) share these batches: a batch may hold entries of several of them. For each
// batch the deletion journal (deletion_journal.h) first names its entries, on the disk, in one synced
// write for all the deletions in it; then every transfer of them (uploads, downloads, stream and
// thumbnail fetches, running_transfers.h) is stopped and waited for until none of its requests is in
// flight, and none starts until the batch's rows are gone; then the batch's objects go, up to
// DELETE_IN_FLIGHT requests at once, then its local leftovers, and then its rows in one transaction,
// with the trash row of every entry whose last row went in it. The deletion is then closed in the
// journal. A deletion cut off by a kill stays open there: after the next unlock
// resume_interrupted_deletions() runs it again to its end — as long as the catalog still holds its
// entry in the trash or the deletion had already taken rows — and until then neither its root nor any
// of the entries it named is restored (is_being_deleted). So after a kill every entry is whole (rows and
// every object) or gone (no rows, objects or local leftovers) once the resumed deletion has run.
//
// The objects of a file are its chunks `<object key>/0 … /(count − 1)` with count = max(1, ⌈size /
// chunk_len⌉), the bare object key and its thumbnail `<thumb key>/0` (delete_each_object). A key
// (object key or thumbnail key) is another row's too while any other row names it in either key column
// or as its id — copies share the object key and the thumbnail of their source, and a row pulled from a
// peer may name any key — unless that row comes before it in the same batch. Such a key, its objects and
// its local places stay, so only the last row naming a content removes it and no row can take
// another's. The subtree comes from one statement however deep it is, and a loop in the parent links
// ends it instead of running for ever. An entry fails on a failing read, a failed object deletion (the
// first refusal stops its store's requests not yet sent) or a transfer that does not stop within
// TRANSFER_STOP_WAIT; it keeps every row, and so do the entries after it of the same deletion, so that
// the call can be repeated; the entries done before it are gone with their rows, and the other
// deletions of the call go on. A deletion that failed after anything of its batch may have gone stays
// open in the journal like a cut-off one. Row deletions that fail are logged and the next row kind is
// still deleted.
//
// Local leftovers: everything the program keeps on this machine under the entry's id and its keys,
// each while no other row names it: in the cache folder's "download" the folder of encrypted chunks,
// decrypted stream-cache chunks and thumbnail fetches; in its "upload" the folder of sealed chunks and
// the picture job's plain "<id>-thumb"; in the local data folder the preloaded copy and thumbnail and
// the temporaries ("<name>.tmp-…") of writes that were cut off. The user's downloaded copies stay.
// Ids and keys that are not plain ids never become paths.
//
// Blocking (catalog reads, store requests); may run on any thread, two deletions of one id may overlap.
#pragma once

#include <string>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/catalog_rows.h"

namespace orvel_depot_lib::gfile {

// Entries a deletion for good takes at a time: their journal line, the stop of their transfers, their
// objects and one transaction of their rows. Each commit rewrites every page its deletions touched, and
// the rows of a large deletion lie spread over the pages of every index, so a batch is large: a hundred
// thousand entries take ten commits, not hundreds.
inline constexpr std::size_t DELETION_BATCH = 10'000;

// Deletes entry `id` for good. Success when no row has the id. Errors: InvalidParameter for an id
// that is not a plain id or a file row lacking the size or a positive chunk length, Db for a failed
// read, the store's errors (StoreInfoInvalid, KeyDecryptError), DeleteObjectError (also when a
// transfer of its files does not stop) and IOError when the deletion journal cannot be written.
Result<void> delete_file_complete(AppContext& ctx, std::string id);

// delete_file_complete on the trash entry's file, then removes the trash entry itself (a failure there
// is logged only). InvalidParameter for an entry without id or file_id.
Result<void> delete_file_to_delete(AppContext& ctx, const serial::FileToDelete& entry);

// Whether a deletion of trash entries takes an entry's file only while it is in the trash (its row in
// status 2); an entry whose file has left it then loses only the entry itself.
enum class TrashedOnly : bool { No, Yes };

// delete_file_to_delete on each of `entries`, all in the shared batches: what became of each, in their
// order. An entry that another of them holds below it goes with that one.
std::vector<Result<void>> delete_files_to_delete(AppContext& ctx, const std::vector<serial::FileToDelete>& entries,
                                                 TrashedOnly trashed_only = TrashedOnly::No);

// Runs the deletions an earlier run of the program left open to their ends, together; each failure is
// logged and leaves that deletion open for the next run. A deletion whose entry is neither in the trash
// (a trash row, or its file in status 2) nor already partly deleted (an entry it named has lost its rows)
// is dropped with a warning naming it. Needs the main key (the stores).
void resume_interrupted_deletions(AppContext& ctx);

// Whether an open deletion (running, failed part-way or cut off) may have taken content of `file_id`.
bool is_being_deleted(AppContext& ctx, const std::string& file_id);

}  // namespace orvel_depot_lib::gfile
