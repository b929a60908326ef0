/*
 * Checks uploaded inspection photos, reduces inspections to the short summaries that estimates
 * carry, and reads and saves inspections for projects and invoices. A save filters the photos and
 * then takes one of two paths: with a project, the inspection goes onto the project and is spread
 * to its estimates; without one, it goes into an index entry and the estimate gets only a summary.
 * Reading starts from the estimate's summary and lays the values of the project or the index entry
 * over it.
 */
#include "crm/inspections.h"

#include "core/crypto.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/job_linking.h"
#include "crm/project_ops.h"
#include "crm/projects.h"

namespace vm {
namespace {

bool starts(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.compare(0, magic.size(), magic) == 0;
}

// The image type the bytes begin as, by their signature.
std::string sniffed_type(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts(b, "\xff\xd8\xff"sv)) return "jpeg";
  if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return "gif";
  // A RIFF file has its form type at byte 8, so both marks are needed: a WAV file begins with RIFF
  // too. The size test comes first because compare throws when its start lies past the end.
  if (b.size() >= 12 && starts(b, "RIFF"sv) && b.compare(8, 4, "WEBP"sv) == 0) return "webp";
  return "";
}

const Json* index_entry(const StateLock& lock, const std::string& id) {
  // An empty id finds nothing, even if some entry has an empty id.
  if (id.empty()) return nullptr;
  for (const auto& e : crm_state(lock).inspections)
    if (e.is_object() && as_text(member(e, "id")) == id) return &e;
  return nullptr;
}

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

}  // namespace

// Works inwards: length and prefix, then the header before the comma, then the decoded bytes,
// which must agree with the named type. For data:image/JPG;base64, the comma is at 21 and the
// prefix takes 11, so the header is the 10 characters JPG;base64 and the name becomes jpeg.
std::string photo_image_type(std::string_view url) {
  constexpr std::string_view PREFIX = "data:image/";
  if (url.size() > MAX_PHOTO_DATA_CHARS || !starts(url, PREFIX)) return "";
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return "";
  std::string_view header = url.substr(PREFIX.size(), comma - PREFIX.size());
  constexpr std::string_view B64 = ";base64";
  // Without the length test the subtraction would wrap round for a short header and substr would
  // throw.
  if (header.size() < B64.size() || lower(header.substr(header.size() - B64.size())) != B64)
    return "";
  // Cut at the first semicolon, so further parameters are ignored: png;a=1;base64 names png.
  std::string named = lower(header.substr(0, header.find(';')));
  if (named == "jpg") named = "jpeg";
  if (named != "png" && named != "jpeg" && named != "webp" && named != "gif") return "";
  const std::string bytes = base64_decode(url.substr(comma + 1));
  return sniffed_type(bytes) == named ? named : "";
}

Json _inspection_photos(const Json& raw) {
  Json out = Json::array();
  if (!raw.is_array()) return out;
  size_t seen = 0;
  for (const auto& ph : raw) {
    // Counts each entry looked at, valid or not: the ninth finds seen at 8 and ends the loop. Ten
    // entries with a bad second one therefore give seven photos.
    if (seen++ == MAX_INSPECTION_PHOTOS) break;
    if (!ph.is_object()) continue;
    const Json& data = member(ph, "data");
    if (!data.is_string() || photo_image_type(data.get_ref<const std::string&>()).empty())
      continue;
    std::string name = as_text(member(ph, "name"));
    out.push_back(Json{{"name", name.empty() ? std::string("Inspection photo") : name},
                       {"data", data}});
  }
  return out;
}

Json _inspection_meta(const Json& insp, const std::string& project_id,
                      const std::string& inspection_id) {
  const Json& photos = member(insp, "photos");
  std::string status = text_of(insp, "status");
  std::string source = text_of(insp, "source");
  if (source.empty()) source = project_id.empty() ? "invoice" : "project";
  // A list, even an empty one, is counted; otherwise the stored photo_count stands. That lets a
  // summary be summarised again without its count falling to 0.
  long long count = photos.is_array() ? static_cast<long long>(photos.size())
                                      : static_cast<long long>(_num(member(insp, "photo_count"), 0));
  return Json{{"status", status.empty() ? std::string("Not inspected") : status},
              {"damage_notes", trim(text_of(insp, "damage_notes"))},
              {"photo_count", count},
              {"project_id", project_id.empty() ? text_of(insp, "project_id") : project_id},
              {"inspection_id", inspection_id.empty() ? text_of(insp, "inspection_id") : inspection_id},
              {"updated", text_of(insp, "updated")},
              {"source", source}};
}

Json& _strip_inspection_bytes(Json& rec) {
  if (!rec.is_object()) return rec;
  auto it = rec.find("inspection");
  // A summary has no photos list, so a record that was already stripped passes through unchanged.
  if (it == rec.end() || !it->is_object() || !member(*it, "photos").is_array()) return rec;
  Json meta = _inspection_meta(*it, text_of(rec, "project_id"), text_of(rec, "inspection_id"));
  rec["inspection"] = std::move(meta);
  return rec;
}

Json resolve_invoice_inspection(const StateLock& lock, const Json& est, bool include_photos) {
  if (!est.is_object()) return nullptr;
  const Json& stored = member(est, "inspection");
  const Json& summary = stored.is_object() ? stored : Json::object();
  std::string pid = text_of(est, "project_id");
  if (pid.empty()) pid = text_of(summary, "project_id");
  std::string iid = text_of(est, "inspection_id");
  if (iid.empty()) iid = text_of(summary, "inspection_id");
  std::string notes = text_of(summary, "damage_notes");
  std::string status = text_of(summary, "status");
  std::string updated = text_of(summary, "updated");
  std::string source = text_of(summary, "source");
  Json photos = Json::array();

  // A project id that names no stored project falls through to the index entry; with neither
  // found, the values read from the summary stay.
  if (Json* p = pid.empty() ? nullptr : project_find(lock, pid)) {
    project_ensure_shape(*p);
    const Json& pi = (*p)["inspection"];
    std::string ps = text_of(pi, "status");
    status = !ps.empty() ? ps : (!status.empty() ? status : std::string("Not inspected"));
    std::string pn = text_of(pi, "damage_notes");
    if (!pn.empty()) notes = pn;
    std::string pu = text_of(pi, "updated");
    if (!pu.empty()) updated = pu;
    source = "project";
    if (member(pi, "photos").is_array()) photos = pi["photos"];
  } else if (const Json* e = index_entry(lock, iid)) {
    std::string es = text_of(*e, "status");
    if (!es.empty()) status = es;
    std::string en = text_of(*e, "damage_notes");
    if (!en.empty()) notes = en;
    std::string eu = text_of(*e, "updated");
    if (!eu.empty()) updated = eu;
    std::string src = text_of(*e, "source");
    source = !src.empty() ? src : (!source.empty() ? source : std::string("invoice"));
    if (member(*e, "photos").is_array()) photos = (*e)["photos"];
  }
  const long long count = include_photos
                              ? static_cast<long long>(photos.size())
                              : static_cast<long long>(_num(member(summary, "photo_count"), 0));
  if (source.empty()) source = pid.empty() ? "invoice" : "project";
  Json out{{"status", status.empty() ? std::string("Not inspected") : status},
           {"damage_notes", notes},
           {"photo_count", count},
           {"project_id", pid},
           {"inspection_id", iid},
           {"updated", updated},
           {"source", source},
           {"estimate_id", text_of(est, "id")}};
  if (include_photos) out["photos"] = std::move(photos);
  return out;
}

Json save_invoice_inspection(const StateLock& lock, const Json& est, const Json& inspection,
                             const std::string& project_id) {
  const ProjectEstimateOps& ops = project_estimate_ops();
  const Json photos = _inspection_photos(member(inspection, "photos"));
  const std::string now = now_iso();
  const std::string eid = text_of(est, "id");

  // The project is looked for by the id given, then by the record's id, then by score. An equal
  // VIN alone reaches the 100, while e-mail, phone and vehicle together give 40 + 30 + 25 = 95 and
  // stay below it; an equal name would lift that to 115.
  Json* p = nullptr;
  if (!trim(project_id).empty()) p = project_find(lock, trim(project_id));
  if (!p && !text_of(est, "project_id").empty()) p = project_find(lock, text_of(est, "project_id"));
  if (!p) {
    auto found = find_projects_for_estimate(lock, est, 100);
    if (!found.empty()) p = found.front().second;
  }

  if (p) {
    project_ensure_shape(*p);
    Json& cur = (*p)["inspection"];
    std::string status = text_of(inspection, "status");
    if (status.empty()) status = text_of(cur, "status");
    if (status.empty()) status = "Inspected";
    // A damage_notes field sent empty clears the notes; one left out keeps the project's.
    std::string notes = has_member(inspection, "damage_notes") ? text_of(inspection, "damage_notes")
                                                               : text_of(cur, "damage_notes");
    // When no valid photo came with the save, the project's old ones stay, up to eight.
    // save_project_inspection differs here: it replaces them even with none.
    Json keep = photos;
    if (keep.empty()) {
      keep = Json::array();
      const Json& old = member(cur, "photos");
      if (old.is_array())
        for (const auto& ph : old)
          if (keep.size() < MAX_INSPECTION_PHOTOS) keep.push_back(ph);
    }
    (*p)["inspection"] = Json{
        {"status", status}, {"damage_notes", trim(notes)}, {"photos", keep}, {"updated", now}};
    (*p)["updated"] = now;
    // The new inspection has to be on the project by now, since linking copies its summary to the
    // estimate. Linking first also puts the estimate in estimate_ids, so the sync reaches it with
    // the others.
    link_project_estimate(lock, *p, est, true);
    sync_inspection_to_estimates(lock, *p);
    save_projects(lock);
    Json stored = ops.load(lock, eid);
    Json insp = resolve_invoice_inspection(lock, stored);
    return Json{{"ok", true}, {"estimate", stored}, {"project", *p}, {"inspection", insp}};
  }

  // An estimate without an inspection id gets one derived from its own, so saving again finds the
  // same entry: E7 gives INS-E7.
  std::string entry_id = text_of(est, "inspection_id");
  if (entry_id.empty()) entry_id = "INS-" + eid;
  std::string status = text_of(inspection, "status");
  Json meta{{"status", status.empty() ? std::string("Inspected") : status},
            {"damage_notes", trim(text_of(inspection, "damage_notes"))},
            {"photo_count", static_cast<long long>(photos.size())},
            {"project_id", ""},
            {"inspection_id", entry_id},
            {"updated", now},
            {"source", "invoice"},
            {"estimate_ids", Json::array({eid})}};
  // The empty project id in meta is what makes the index keep the photos; with one it would drop
  // them.
  Json entry = _upsert_inspection_index(lock, meta, &photos);
  Json rec = est;
  rec["inspection_id"] = entry_id;
  Json summary = _inspection_meta(entry, "", entry_id);
  summary["source"] = "invoice";
  rec["inspection"] = std::move(summary);
  rec = ops.persist(lock, std::move(rec));
  Json insp = resolve_invoice_inspection(lock, rec);
  return Json{{"ok", true}, {"estimate", rec}, {"project", nullptr}, {"inspection", insp}};
}

Json save_project_inspection(const StateLock& lock, Json& p, const Json& inspection) {
  project_ensure_shape(p);
  const Json photos = _inspection_photos(member(inspection, "photos"));
  const std::string now = now_iso();
  std::string status = text_of(inspection, "status");
  p["inspection"] = Json{{"status", status.empty() ? std::string("Inspected") : status},
                         {"damage_notes", trim(text_of(inspection, "damage_notes"))},
                         {"photos", photos},
                         {"updated", now}};
  p["updated"] = now;
  // The project is saved before the sync, so a sync that throws leaves the inspection stored
  // already. Without the estimate hooks nothing more is done and the result is an empty list.
  save_projects(lock);
  if (!have_project_estimate_ops()) return Json::array();
  return sync_inspection_to_estimates(lock, p);
}

}  // namespace vm
