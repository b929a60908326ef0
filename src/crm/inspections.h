// Vehicle inspections: the photos an inspection may hold, the summary that estimate records
// carry instead of photos, and saving an inspection for a project or an invoice. Photo data
// lives only on the project, or for an invoice without a project in its index entry. Every
// function that takes the lock holder requires the state lock.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

inline constexpr size_t MAX_INSPECTION_PHOTOS = 8;
inline constexpr size_t MAX_PHOTO_DATA_CHARS = 900000;  // the whole data URL, in characters

// The image type a photo data URL names when its bytes are that image: "png", "jpeg", "webp"
// or "gif"; "" for anything else (another type such as SVG, no base64 payload, bytes that do
// not start as the named type does, or a URL over MAX_PHOTO_DATA_CHARS).
std::string photo_image_type(std::string_view data_url);

// The valid photos among the first eight of `raw` (none when it is not a list), each
// {name (else "Inspection photo"), data}; invalid ones are dropped, not replaced by later ones.
Json _inspection_photos(const Json& raw);

// The summary stored on estimate records and in the index: status (else "Not inspected"),
// damage_notes (trimmed), photo_count, project_id, inspection_id (the arguments when non-empty,
// else the inspection's), updated, source (the inspection's, else "project" with a project id
// argument, else "invoice").
Json _inspection_meta(const Json& inspection, const std::string& project_id = "",
                      const std::string& inspection_id = "");

// When the record's inspection holds a photo list, it becomes its summary (given the record's
// project_id and inspection_id). Called before every estimate write.
Json& _strip_inspection_bytes(Json& rec);

// The inspection to show for an estimate: the project's current one when the record names an
// existing project, else its index entry, else its stored summary; null when `est` is not a
// record.
Json resolve_invoice_inspection(const StateLock&, const Json& est, bool include_photos = true);

// Saves an inspection for an invoice: on its project (the one named, else the record's, else
// the best scoring 100 or more), linked and synchronised; else in the record's own index
// entry. Gives {"ok", "estimate", "project", "inspection"}.
Json save_invoice_inspection(const StateLock&, const Json& est, const Json& inspection,
                             const std::string& project_id);

// Saves the project's inspection (the given photos replace the old ones) and synchronises it to
// its estimates; gives the ids handled (linked_invoices).
Json save_project_inspection(const StateLock&, Json& p, const Json& inspection);

}  // namespace vm
