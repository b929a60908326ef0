/*
 * Turns selected kit pieces into package lines, and adds draft packages to the price book for kit
 * patterns that none covers yet. Matching reduces packages and pieces to tag sets and word forms,
 * lets packages that need several pieces choose first, gives each leftover piece its best-scoring
 * package, and sorts the lines. The sync gathers piece names, groups them by first tag and appends
 * a draft for a group without a match. Both work on the package list in place and use the same tag
 * functions, so the tags given to a draft are the ones later matching compares.
 */
#include "pricing/matching.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/film_catalog.h"
#include "kits/catalog.h"
#include "kits/job_state.h"
#include "pricing/package_tags.h"
#include "pricing/packages.h"
#include "pricing/price_book.h"

namespace vm {
namespace {

struct PieceInfo {
  std::string name;
  WordForms words;
  Tags tags;  // most specific first
  std::set<std::string> set;
};

// `pkg` points into the caller's package array and owns nothing, so that array must not grow or
// shrink while these entries are in use. Tags are therefore filled in before the first entry is
// built.
struct PackageInfo {
  const Json* pkg = nullptr;
  Tags tags;
  std::set<std::string> set;
  int need = 1;
  double carbon = 0.0;  // the carbon price, which breaks ties between equal single-piece fits
  WordForms name, description;
};

bool shares(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const auto& t : a)
    if (b.count(t)) return true;
  return false;
}

Json line_for(const PackageInfo& info, const std::vector<std::string>& names) {
  Json line = *info.pkg;
  line["_covered_pieces"] = names;
  line["_match_qty"] = 1;
  return line;
}

// The lowest family rank among the tags decides: a package tagged back_glass, rear_doors and
// rear_quarters (5, 3 and 4) sorts at 3. Without tags the rank stays 50, after the listed
// families.
int line_rank(const PackageInfo& info) {
  int rank = 50;
  for (const auto& t : info.tags) rank = std::min(rank, tag_family_rank(t));
  return rank;
}

// Upper bound on the multi-piece rounds. A round that finds a package covers at least two pieces,
// so twelve such rounds settle 24 or more; what is still open then goes to the single-piece pass.
constexpr int MULTI_PIECE_ITERATIONS = 12;
constexpr int WORD_SCORE_WITHOUT_TAGS = 55;  // a package sharing no tag needs this word score

}  // namespace

Json match_packages_for_selection(const Json& selected, Json& packages) {
  Json out = Json::array();
  if (!selected.is_array() || selected.empty() || !packages.is_array()) return out;
  for (auto& p : packages) ensure_package_match_tags(p);

  std::vector<PackageInfo> pkgs;
  for (const auto& p : packages) {
    if (!p.is_object() || trim(as_text(member(p, "id"))).empty()) continue;
    PackageInfo info;
    info.pkg = &p;
    info.tags = package_tags(p);
    info.set = std::set<std::string>(info.tags.begin(), info.tags.end());
    info.need = _package_match_min(p, info.tags);
    info.carbon = _num(member(member(p, "prices"), "carbon"), 0.0);
    info.name = word_forms(as_text(member(p, "name")));
    info.description = word_forms(as_text(member(p, "description")));
    pkgs.push_back(std::move(info));
  }
  if (pkgs.empty()) return out;

  std::vector<PieceInfo> pieces;
  for (const auto& s : selected) {
    PieceInfo piece;
    piece.name = as_text(s);
    piece.tags = piece_match_tags(piece.name);
    piece.words = word_forms(piece.name);
    piece.set = std::set<std::string>(piece.tags.begin(), piece.tags.end());
    pieces.push_back(std::move(piece));
  }
  std::vector<bool> covered(pieces.size(), false);
  auto uncovered_left = [&] {
    return std::find(covered.begin(), covered.end(), false) != covered.end();
  };

  // `pkg` is an index into `pkgs`, so one package can stand here several times with different
  // pieces.
  struct Chosen {
    size_t pkg;
    std::vector<std::string> names;
  };
  std::vector<Chosen> chosen;

  // Multi-piece packages first: each round the package that takes the most pieces wins (fewer
  // tags, then a smaller need, break ties; then the earlier package).
  for (int round = 0; round < MULTI_PIECE_ITERATIONS && uncovered_left(); ++round) {
    bool found = false;
    size_t best = 0;
    // Tuples compare from left to right, so the piece count decides first. Tag count and need are
    // negated to let the smaller one win: four pieces, three tags and a need of 3 give (4, -3,
    // -3), which beats (4, -4, -3).
    std::tuple<long, long, long> best_key{};
    std::vector<size_t> best_taken;
    for (size_t k = 0; k < pkgs.size(); ++k) {
      const PackageInfo& info = pkgs[k];
      if (info.need < 2 || info.tags.empty()) continue;
      std::vector<size_t> candidates;
      for (size_t i = 0; i < pieces.size(); ++i)
        if (!covered[i] && shares(pieces[i].set, info.set)) candidates.push_back(i);
      if (candidates.size() < static_cast<size_t>(info.need)) continue;
      // Pieces whose first tag belongs to the package move to the front; within both halves the
      // selection order stays. This must come before the cut to two below, or a piece that fits
      // only by a secondary tag could push out a closer one.
      std::stable_partition(candidates.begin(), candidates.end(), [&](size_t i) {
        return !pieces[i].tags.empty() && info.set.count(pieces[i].tags.front());
      });
      // A package for a pair takes exactly two pieces a round. Four front door pieces and a front
      // door package of need 2 therefore give two lines, one from each of two rounds.
      if (info.need == 2) candidates.resize(2);
      // A package with three or more tags must see at least three of them among its pieces. Three
      // rear door pieces that carry only that tag hit one, so they do not pull in a full rear
      // package.
      if (info.set.size() >= 3) {
        std::set<std::string> hit;
        for (size_t i : candidates)
          for (const auto& t : pieces[i].tags)
            if (info.set.count(t)) hit.insert(t);
        if (hit.size() < 3) continue;
      }
      std::tuple<long, long, long> key{static_cast<long>(candidates.size()),
                                       -static_cast<long>(info.set.size()),
                                       -static_cast<long>(info.need)};
      if (!found || key > best_key) {
        found = true;
        best = k;
        best_key = key;
        best_taken = candidates;
      }
    }
    // Without a winner `covered` has not changed, so another round would find nothing either.
    if (!found) break;
    Chosen c{best, {}};
    for (size_t i : best_taken) {
      covered[i] = true;
      c.names.push_back(pieces[i].name);
    }
    chosen.push_back(std::move(c));
  }

  // Then every piece left on its own, scored against the packages of need 1 or 2.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (covered[i]) continue;
    const PieceInfo& piece = pieces[i];
    const bool slider_only = piece.tags.size() == 1 && piece.tags[0] == "back_glass_slider";
    const bool plain_back_glass =
        piece.set.count("back_glass") && !piece.set.count("back_glass_slider");
    bool found = false;
    size_t best = 0;
    int best_score = 0;
    for (size_t k = 0; k < pkgs.size(); ++k) {
      const PackageInfo& info = pkgs[k];
      // Packages that need three or more pieces are out, but a pair package stays in, so a lone
      // front door piece can still get a line.
      if (info.need >= 3) continue;
      const bool share = shares(piece.set, info.set);
      if (slider_only && !info.set.count("back_glass_slider")) continue;
      // The words alone would let a slider package take a plain back glass: "back glass" lies
      // inside "back glass sliders", which scores 85 and clears the limit of 55.
      if (plain_back_glass && !share) {
        bool slider_pkg = info.set.count("back_glass_slider") > 0;
        if (slider_pkg && (info.set.size() == 1 || !info.set.count("back_glass"))) continue;
      }
      const int word = fuzzy_score(piece.words, info.name, info.description);
      if (!share && word < WORD_SCORE_WITHOUT_TAGS) continue;
      // Example: "LF Door" against "Front Side Doors", tagged front_doors only, with a carbon
      // price and no description. The first tag gives 40, full tag cover 15, the single tag 9,
      // carbon 5, the words 0 and the exact single tag 30, so 99. A package tagged front_doors and
      // rear_doors, without carbon price or word match, gets 40 + 8 = 48.
      int score = 0;
      if (!piece.tags.empty() && info.set.count(piece.tags.front()))
        score += 40;
      else if (share)
        score += 25;
      // The test for empty tags is needed because `all_of` is true on an empty set, which would
      // hand these points to an untagged package.
      if (!info.tags.empty() &&
          std::all_of(info.set.begin(), info.set.end(),
                      [&](const std::string& t) { return piece.set.count(t) > 0; }))
        score += 15;
      score += std::max(0, 10 - static_cast<int>(info.set.size()));
      if (info.carbon > 0.0) score += 5;
      // With a shared tag the words only refine the order, adding at most 20 (100 / 5). Without
      // one they carry the choice, with 55 to 100 points.
      score += share ? word / 5 : word;
      if (!piece.tags.empty() && info.set.size() == 1 && info.set.count(piece.tags.front()))
        score += 30;
      // Only a higher score replaces the current best, so on a tie the package listed first stays.
      if (!found || score > best_score) {
        found = true;
        best = k;
        best_score = score;
      }
    }
    if (!found) continue;
    covered[i] = true;
    chosen.push_back(Chosen{best, {piece.name}});
  }

  // A stable sort keeps lines of equal rank in the order chosen, with multi-piece lines before
  // single ones.
  std::stable_sort(chosen.begin(), chosen.end(), [&](const Chosen& a, const Chosen& b) {
    return line_rank(pkgs[a.pkg]) < line_rank(pkgs[b.pkg]);
  });
  for (const auto& c : chosen) out.push_back(line_for(pkgs[c.pkg], c.names));
  return out;
}

namespace {

// Collects names in order of first arrival and uses `seen` to drop repeats. Names are compared
// after trimming but with their case kept, so "Back" and "BACK" both stay. Blank names and names
// starting with a dot are skipped.
struct NameList {
  std::vector<std::string> names;
  std::set<std::string> seen;
  void add(const std::string& raw) {
    std::string name = trim(raw);
    if (name.empty() || name[0] == '.' || seen.count(name)) return;
    seen.insert(name);
    names.push_back(std::move(name));
  }
  void add_kits(const Json& kits) {
    if (!kits.is_array()) return;
    for (const auto& kit : kits) {
      const Json& pieces = member(kit, "pieces");
      if (!pieces.is_array()) continue;
      for (const auto& piece : pieces)
        add(piece.is_object() ? as_text(member(piece, "name")) : as_text(piece));
    }
  }
};

// Takes the kits from a bare array, else from a `kits` list, else from a `catalog` list. A file
// that cannot be read or parsed counts as having no kits, so the collection goes on with its other
// sources.
Json kits_of_catalog_file(const fs::path& file) {
  std::optional<std::string> bytes = read_file(file);
  if (!bytes) return Json::array();
  std::optional<Json> doc = parse_json(*bytes);
  if (!doc) return Json::array();
  if (doc->is_array()) return *doc;
  if (member(*doc, "kits").is_array()) return (*doc)["kits"];
  if (member(*doc, "catalog").is_array()) return (*doc)["catalog"];
  return Json::array();
}

bool is_pattern_file(const fs::path& p) {
  std::string ext = lower(p.extension().string());
  return ext == ".svg" || ext == ".pdf" || ext == ".dxf" || ext == ".plt";
}

// Sorted, so a sync names its drafts the same way on every run.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Looks exactly one level down: pattern files lie in a kit's own folder, and the file name without
// its extension is the piece name. Files directly in the kits folder are passed over.
void add_kit_folder_names(NameList& list, const fs::path& kits) {
  for (const auto& folder : sorted_entries(kits)) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (const auto& file : sorted_entries(folder)) {
      if (!fs::is_regular_file(file, ec) || !is_pattern_file(file)) continue;
      list.add(file.stem().string());
    }
  }
}

Json default_technology_ids() {
  return Json::array({"dyed", "carbon", "ceramic", "metalized", "ppf"});
}

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::vector<std::string> collect_pattern_piece_names(const StateLock& lock) {
  NameList list;
  list.add_kits(kit_catalog(lock).kits);
  list.add_kits(kits_of_catalog_file(data_file("catalog.json")));
  list.add_kits(kits_of_catalog_file(paths().root / "catalog.json"));
  add_kit_folder_names(list, data_file("kits"));
  add_kit_folder_names(list, paths().root / "kits");
  return list.names;
}

// Works in a fixed order: note the prices, gather names, collect the covered tags, group the
// names, append drafts, put the prices back, save. Drafts go at the end of the list, so indexes
// below `existing` still mean the earlier packages when their prices are restored.
Json sync_packages_from_patterns(const StateLock& lock, const Json& payload) {
  Json& packages = migrate_package_match_tags(lock);
  const size_t existing = packages.size();
  std::vector<Json> remembered_prices;
  std::vector<bool> had_prices;
  for (const auto& p : packages) {
    // Kept separately because a missing `prices` key and a null one would look the same in
    // `remembered_prices`.
    had_prices.push_back(p.is_object() && p.contains("prices"));
    remembered_prices.push_back(p.is_object() ? p.value("prices", Json()) : Json());
  }

  NameList names;
  const Json& given = member(payload, "piece_names");
  // A non-empty `piece_names` list replaces the catalog scan; the current job's selection is added
  // in both cases.
  if (given.is_array() && !given.empty()) {
    for (const auto& n : given) names.add(as_text(n));
  } else {
    for (const auto& n : collect_pattern_piece_names(lock)) names.add(n);
  }
  const Json& selected = current_job(lock).selected;
  if (selected.is_array())
    for (const auto& n : selected) names.add(as_text(n));

  std::set<std::string> covered;
  for (auto& p : packages) {
    ensure_package_match_tags(p);
    if (p.is_object())
      for (const auto& t : package_tags(p)) covered.insert(t);
  }

  struct Group {
    Tags tags;
    std::vector<std::string> names;
  };
  std::map<std::string, Group> groups;  // by first tag, in alphabetical order
  for (const auto& name : names.names) {
    Tags tags = piece_match_tags(name);
    if (tags.empty()) continue;
    Group& g = groups[tags.front()];
    if (g.names.empty()) g.tags = tags;
    g.names.push_back(name);
  }

  Json technologies = Json::array();
  for (const auto& t : film_technologies(lock, true)) {
    std::string id = as_text(member(t, "id"));
    if (!id.empty()) technologies.push_back(id);
  }
  if (technologies.empty()) technologies = default_technology_ids();

  Json added = Json::array();
  for (auto& [first, group] : groups) {
    if (covered.count(first)) continue;
    // A piece_ tag is built from the piece's own words, so a package meant for it may not carry
    // that tag. A name score of 70 or more also counts as covered; a name contained in the other
    // reaches 85.
    const bool piece_tag = first.starts_with("piece_");
    if (piece_tag) {
      bool named = false;
      for (const auto& p : packages)
        if (p.is_object() && fuzzy_piece_package_score(group.names.front(), p) >= 70) named = true;
      if (named) continue;
    }
    const std::string name = package_display_name_for_tags(group.tags);
    const std::string blob = _norm_token_blob(name);
    // A package with the same normalized name is reused rather than doubled, and gets the group's
    // tags only if it still has none. The pointer is used before anything more is appended to
    // `packages`, which could move the elements.
    Json* same_name = nullptr;
    for (auto& p : packages)
      if (p.is_object() && _norm_token_blob(as_text(member(p, "name"))) == blob) {
        same_name = &p;
        break;
      }
    if (same_name) {
      ensure_package_match_tags(*same_name);
      if (package_tags(*same_name).empty()) (*same_name)["match_tags"] = group.tags;
      covered.insert(first);
      continue;
    }

    // The six characters of "piece_" are swapped for "piece-", so "piece_2nd_row" leads to the id
    // "auto-piece-2nd_row".
    std::string slug = first;
    if (piece_tag) slug = "piece-" + slug.substr(6);
    std::string base = "auto-" + utf8_prefix(slug, 40);
    std::string id = base;
    auto taken = [&](const std::string& candidate) {
      for (const auto& p : packages)
        if (p.is_object() && trim(as_text(member(p, "id"))) == candidate) return true;
      return false;
    };
    // If "auto-front_doors" is taken, "auto-front_doors-2" is tried next, then 3 and so on until
    // an id is free.
    for (int n = 2; taken(id); ++n) id = base + "-" + std::to_string(n);

    Tags tags = piece_tag ? Tags{first}
                          : Tags(group.tags.begin(),
                                 group.tags.begin() + std::min<size_t>(4, group.tags.size()));
    const int min =
        (first == "front_doors" || first == "rear_doors" || first == "rear_quarters") ? 2 : 1;
    Json prices = Json::object();
    for (const auto& t : technologies) prices[as_text(t)] = 0;
    packages.push_back(Json{{"id", id},
                            {"name", name},
                            {"category", "Window Tint"},
                            {"description", "Auto-added from kit patterns \u2014 set your prices"},
                            {"match_tags", tags},
                            {"match_min", min},
                            {"prices", prices},
                            {"items", Json::array()},
                            {"from_patterns", true}});
    Json shown = Json::array();
    for (size_t i = 0; i < group.names.size() && i < 8; ++i) shown.push_back(group.names[i]);
    added.push_back(Json{{"id", id}, {"name", name}, {"match_tags", tags}, {"pieces", shown}});
    covered.insert(first);
  }

  size_t filled = 0;
  for (auto& p : packages)
    if (ensure_package_match_tags(p)) ++filled;
  // The sync never changes what the shop charges for a package it already had.
  for (size_t i = 0; i < existing && i < packages.size(); ++i) {
    if (!packages[i].is_object()) continue;
    if (had_prices[i])
      packages[i]["prices"] = remembered_prices[i];
    else
      packages[i].erase("prices");
  }
  // A failed save is logged, and the reply still carries the updated list held in memory.
  try {
    save_packages(lock);
  } catch (const std::exception& e) {
    logf("packages: the sync from patterns was not saved: {}", e.what());
  }

  std::string message;
  if (!added.empty())
    message = "Added " + std::to_string(added.size()) + " package" + plural(added.size()) +
              " from patterns \u2014 set your prices";
  else if (filled > 0)
    message = "Updated match tags on " + std::to_string(filled) + " package" + plural(filled);
  else
    message = "Price book already covers kit patterns";

  return Json{{"ok", true},
              {"added", added},
              {"added_count", added.size()},
              {"tags_filled", filled},
              {"piece_names", names.names},
              {"packages", packages},
              {"price_book", price_book(lock)},
              {"message", message},
              {"note", message}};
}

Json auto_sync_packages_from_patterns(const StateLock& lock) {
  // The payload has no `piece_names`, so the sync takes the names from the catalogs and kit
  // folders.
  try {
    return sync_packages_from_patterns(lock, Json{{"quiet", true}});
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace vm
