// The window families of the price book: the match tags a package's words imply, the tags a
// pattern piece's name implies, how well a piece name and a package agree in words, and the
// name a draft package gets. Pure text rules: no state, no files.
//
// Tags: front_doors, rear_doors, rear_quarters, back_glass, back_glass_slider, back_glass_front,
// pano, windshield, sunstrip, defroster, front_vents, rear_vents, vent, and "piece_" with a slug
// of at most 48 characters for a piece that fits no family.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vm {

using Tags = std::vector<std::string>;

// Lower-cased runs of letters a-z and digits joined by single blanks; "&" reads as "and",
// slashes, hyphens and underscores as blanks ("Back-Glass & Pano" -> "back glass and pano").
std::string _norm_token_blob(std::string_view text);
// The runs of _norm_token_blob as a set (empty for empty text).
std::set<std::string> _token_set(std::string_view text);

// The tags a package's name, description and extra words imply, in rule order, no duplicates.
Tags infer_package_tags(std::string_view name, std::string_view description,
                        std::string_view extra = "");

// The minimum count of covered pieces a set of tags implies: 2 for exactly front_doors,
// exactly rear_doors or exactly rear_quarters; 3 when it holds back_glass, rear_doors and
// rear_quarters; else 1.
int match_min_for_tags(const Tags& tags);

// The ordered tags of a pattern piece's name, most specific first (LEFT FRONT ROLLUP ->
// front_doors; LEFT BACK GLASS -> back_glass_slider; LEFT SIDE WINDOW ->
// piece_left_side_window). An empty name has none.
Tags piece_match_tags(std::string_view name);

// 0..100: how well a piece name agrees in words with a package's name (and description).
int fuzzy_piece_package_score(std::string_view piece_name, const Json& package);

// The word forms the score compares, made once per name when many pairs are scored.
struct WordForms {
  std::string blob;             // _norm_token_blob
  std::set<std::string> words;  // its runs
  std::set<std::string> core;   // without the noise words (left, right, glass, ...)
};
WordForms word_forms(std::string_view text);
// The score of a piece against a package's name and description, from their word forms.
int fuzzy_score(const WordForms& piece, const WordForms& package_name,
                const WordForms& package_description);

// The name a draft package for these tags gets ("Back Glass", "Hood" for piece_hood, "Kit Piece"
// when nothing names it).
std::string package_display_name_for_tags(const Tags& tags);

// The sort rank of a tag's family on a priced document (front_doors 0 ... vent 11, others 50).
int tag_family_rank(std::string_view tag);

}  // namespace vm
