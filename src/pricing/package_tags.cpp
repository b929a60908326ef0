/*
 * Reads window families out of free text: package texts and piece names become short lists of
 * tags, and two names can be scored by the words they share. Both tag readers run substring rules
 * in a fixed order, where later rules look at the tags already set. The first tag added is the
 * main one for callers that group or rank. Scoring works on normalized word forms, which can be
 * built once and compared many times. The remaining functions turn tags into a needed piece count,
 * a display name and a sort rank.
 */
#include "pricing/package_tags.h"

#include <algorithm>
#include <initializer_list>

#include "core/text.h"

namespace vm {
namespace {

bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has(text, w); });
}

bool has_tag(const Tags& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Keeps each tag once, in the order first added. That order carries meaning, since matching gives
// the first tag of a piece more points and the sync groups by it.
void add(Tags& tags, std::string_view tag) {
  if (!has_tag(tags, tag)) tags.emplace_back(tag);
}

// The dot is not a separator, so "L.H." reaches the side test as one word.
bool is_separator(char c) { return is_blank_char(c) || c == '_' || c == '-' || c == '/'; }

// LEFT, RIGHT, LH, RH, L.H., R.H. (each dot optional) as a word of the upper-cased name.
bool is_sided(std::string_view u) {
  size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && is_separator(u[i])) ++i;
    size_t j = i;
    while (j < u.size() && !is_separator(u[j])) ++j;
    std::string_view w = u.substr(i, j - i);
    if (w == "LEFT" || w == "RIGHT") return true;
    if (!w.empty() && (w[0] == 'L' || w[0] == 'R')) {
      std::string_view rest = w.substr(1);
      if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
      if (rest == "H" || rest == "H.") return true;
    }
    i = j;
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// These words are dropped before comparing, so two names do not look alike merely because both say
// "left" or "glass".
const std::set<std::string>& noise_words() {
  static const std::set<std::string> words = {"lf",   "lh",    "lr",    "or",    "rf",   "rh",
                                              "rr",   "and",   "set",   "the",   "left", "pair",
                                              "side", "glass", "right", "window"};
  return words;
}

std::set<std::string> without_noise(const std::set<std::string>& words) {
  std::set<std::string> out;
  for (const auto& w : words)
    if (!noise_words().count(w)) out.insert(w);
  return out;
}

size_t shared_count(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t n = 0;
  for (const auto& w : a) n += b.count(w);
  return n;
}

bool is_key_word(const std::string& w) {
  static const std::set<std::string> words = {"back",    "door",     "pano",      "rear",
                                              "vent",    "front",    "rollup",    "quarter",
                                              "sunroof", "sunstrip", "windshield"};
  return words.count(w) > 0;
}

// "piece_2nd_row" -> "2Nd Row": the first letter of every run of letters upper-cased.
std::string title_case(std::string_view text) {
  std::string out(text);
  bool in_letters = false;
  for (char& c : out) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && in_letters && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (letter && !in_letters && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    in_letters = letter;
  }
  return out;
}

}  // namespace

// Lower-cases the text, spells "&" as "and", and joins the runs of a-z and 0-9 with single spaces.
// Every other character ends a run, so "L.H. Door & Vent" gives "l h door and vent". The result is
// plain ASCII without blanks at either end, and empty if no such character occurs.
std::string _norm_token_blob(std::string_view text) {
  std::string low = lower(text);
  std::string spaced;
  spaced.reserve(low.size() + 8);
  for (char c : low) {
    if (c == '&')
      spaced += " and ";
    else if (c == '/' || c == '-' || c == '_')
      spaced += ' ';
    else
      spaced += c;
  }
  std::string out;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    if (!out.empty()) out += ' ';
    out += run;
    run.clear();
  };
  for (char c : spaced) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      run += c;
    else
      flush();
  }
  // The last word has no character after it to end its run, so it is added here.
  flush();
  return out;
}

std::set<std::string> _token_set(std::string_view text) {
  std::set<std::string> out;
  for (auto& w : split_blank(_norm_token_blob(text))) out.insert(std::move(w));
  return out;
}

// The order of the rules must be kept: the slider rule runs before the back glass rules, and the
// sunstrip rule before the windshield one, because the later rules check for those tags.
Tags infer_package_tags(std::string_view name, std::string_view description,
                        std::string_view extra) {
  const std::string t =
      lower(std::string(name) + " " + std::string(description) + " " + std::string(extra));
  Tags tags;
  if (trim(t).empty()) return tags;
  if (any_of(t, {"sunstrip", "sun strip", "banner strip", "windshield strip"}))
    add(tags, "sunstrip");
  if (any_of(t,
             {"pano", "panoramic", "sunroof", "moonroof", "back glass front", "backglass front"})) {
    add(tags, "pano");
    add(tags, "back_glass_front");
  }
  if (any_of(t, {"back glass slider", "backglass slider", "back glass sliders", "backglass sliders",
                 "side back", "slider"}))
    add(tags, "back_glass_slider");
  // "Back glass slider" also contains "back glass"; the slider tag set above keeps the plain tag
  // out.
  if (any_of(t, {"back glass", "backglass", "rear glass", "rear window", "backlight", "back light",
                 "rear windshield"}) &&
      !has_tag(tags, "back_glass_slider"))
    add(tags, "back_glass");
  if (any_of(t, {"defroster", "de-froster"})) {
    add(tags, "defroster");
    if (!has_tag(tags, "back_glass_slider")) add(tags, "back_glass");
  }
  if (has(t, "windshield") && !has_tag(tags, "sunstrip") && !has(t, "strip"))
    add(tags, "windshield");
  if (has(t, "quarter")) add(tags, "rear_quarters");
  if (any_of(t,
             {"front door", "front side", "front rollup", "2 front", "two front", "front windows"}))
    add(tags, "front_doors");
  if (any_of(t, {"rear door", "rear side", "rear rollup", "2 rear", "two rear", "back door"}))
    add(tags, "rear_doors");
  // Applies only if no rule above found a family. "Full Rear Package" names no single window, so
  // it gets all three rear tags, which match_min_for_tags turns into a need of 3.
  if (tags.empty() && (has(t, "full rear") || (has(t, "rear") && has(t, "package")))) {
    add(tags, "rear_doors");
    add(tags, "rear_quarters");
    add(tags, "back_glass");
  }
  if (any_of(t, {"vent", "opera", "wing window"})) {
    if (any_of(t, {"rear", "back"}))
      add(tags, "rear_vents");
    else if (has(t, "front"))
      add(tags, "front_vents");
    else
      add(tags, "vent");
  }
  return tags;
}

// A package for doors or quarters alone needs a pair. One that joins back glass, rear doors and
// rear quarters needs three pieces, even if it has further tags. Other sets, the empty one
// included, need one.
int match_min_for_tags(const Tags& tags) {
  std::set<std::string> set(tags.begin(), tags.end());
  if (set.size() == 1 &&
      (set.count("front_doors") || set.count("rear_doors") || set.count("rear_quarters")))
    return 2;
  if (set.count("back_glass") && set.count("rear_doors") && set.count("rear_quarters")) return 3;
  return 1;
}

// Works on the trimmed, upper-cased name and collects tags rule by rule. A blank name gives no
// tags; any other name gives at least one, because the last step builds a tag from the name
// itself.
Tags piece_match_tags(std::string_view name) {
  const std::string u = upper(trim(name));
  Tags tags;
  if (u.empty()) return tags;

  const bool sided = is_sided(u);
  const bool names_back_glass = any_of(u, {"BACK GLASS", "BACKGLASS", "REAR GLASS"});
  const bool back_glass_front =
      any_of(u, {"BACK GLASS FRONT", "REAR GLASS FRONT", "BACKGLASS FRONT"});
  // "LH Back Glass" becomes back_glass_slider by the rule below, while "Center Back Glass" goes on
  // and becomes back_glass.
  const bool central = any_of(u, {"CENTER", "CENTRE"});

  // A left or right back glass piece is a truck's slider and nothing else.
  if (sided && names_back_glass && !back_glass_front && !central) return {"back_glass_slider"};

  if (any_of(u, {"PANO", "PANORAMIC", "SUNROOF", "SUN ROOF", "MOONROOF", "MOON ROOF"})) {
    add(tags, "pano");
    add(tags, "back_glass_front");
  }
  if (back_glass_front) {
    add(tags, "back_glass_front");
    add(tags, "pano");
    add(tags, "back_glass");
  }
  if (any_of(u, {"DEFROSTER", "DE-FROSTER", "DEFROST"})) {
    add(tags, "defroster");
    add(tags, "back_glass");
  }
  if (any_of(u, {"SUNSTRIP", "SUN STRIP"}) || (has(u, "BANNER") && has(u, "WIND")) || u == "BANNER")
    add(tags, "sunstrip");
  if (any_of(u, {"WINDSHIELD", "WIND SHIELD"}) || u.starts_with("WS ") || u.starts_with("WS\t")) {
    // "Windshield Strip" is a sunstrip and not a windshield.
    add(tags, any_of(u, {"STRIP", "BANNER"}) ? "sunstrip" : "windshield");
  }
  if (any_of(u, {"VENT", "WING WINDOW", "OPERA", "PRIVACY GLASS", "FIXED SIDE"})) {
    if (any_of(u, {"REAR", "BACK"}))
      add(tags, "rear_vents");
    else if (has(u, "FRONT"))
      add(tags, "front_vents");
    else
      add(tags, "vent");
  }
  if (has(u, "QUARTER")) add(tags, "rear_quarters");
  // Roof and front back glass pieces have their tags by now, so the general back glass words must
  // not add to them.
  if (!has_tag(tags, "back_glass_front") && !has_tag(tags, "pano") &&
      !has_tag(tags, "back_glass_slider")) {
    if (any_of(u, {"BACK GLASS", "BACKGLASS", "REAR GLASS", "REAR WINDOW", "BACKLIGHT",
                   "BACK LIGHT", "REAR WINDSHIELD"}) ||
        u == "BACK" || u == "REAR" || ends_with(u, " BACK") || ends_with(u, " REAR"))
      add(tags, "back_glass");
  }

  bool door_like = any_of(u, {"ROLLUP", "ROLL UP", "ROLL-UP", "DOOR"}) ||
                   (any_of(u, {"SIDE WINDOW", "FRONT WINDOW"}) && !has(u, "QUARTER"));
  // A quarter already has its own tag above, so the door words in its name are ignored.
  if (has(u, "QUARTER")) door_like = false;
  if (any_of(u, {"REAR WINDOW", "BACK WINDOW"}) && !has(u, "DOOR") && !has(u, "ROLL"))
    door_like = false;
  if (door_like && !any_of(u, {"BACK GLASS", "REAR GLASS", "BACKLIGHT"})) {
    // "LF Door" gives front_doors and "LR Rollup" gives rear_doors. A door that names neither end
    // gets no tag here.
    if (any_of(u, {"FRONT", "LF ", "RF ", "LEFT FRONT", "RIGHT FRONT"}))
      add(tags, "front_doors");
    else if (any_of(u, {"REAR", "BACK", "LR ", "RR ", "LEFT REAR", "RIGHT REAR"}))
      add(tags, "rear_doors");
  }
  // Catches names where the words stand apart, such as "Front LH Side", which holds none of the
  // door words tested above.
  if (has(u, "FRONT") && any_of(u, {"DOOR", "SIDE"}) &&
      !any_of(u, {"WINDSHIELD", "QUARTER", "VENT"}) && !has_tag(tags, "front_doors"))
    add(tags, "front_doors");
  if (has(u, "REAR") && any_of(u, {"DOOR", "SIDE"}) && !has(u, "QUARTER") &&
      !has_tag(tags, "rear_doors") && (has(u, "DOOR") || !has(u, "GLASS")))
    add(tags, "rear_doors");

  // Fallback for names no rule knows: "3rd Row" gives "piece_3rd_row". The slug is cut to 48
  // characters and holds only ASCII, so the cut cannot split a character.
  if (tags.empty()) {
    std::string slug = _norm_token_blob(name);
    std::replace(slug.begin(), slug.end(), ' ', '_');
    tags.push_back("piece_" + slug.substr(0, 48));
  }
  return tags;
}

// `core` is the word set without the noise words. It can be empty while `words` is not, as with
// "LH Side Glass", and fuzzy_score handles that case.
WordForms word_forms(std::string_view text) {
  WordForms f;
  f.blob = _norm_token_blob(text);
  for (auto& w : split_blank(f.blob)) f.words.insert(std::move(w));
  f.core = without_noise(f.words);
  return f;
}

int fuzzy_piece_package_score(std::string_view piece_name, const Json& package) {
  return fuzzy_score(word_forms(piece_name), word_forms(as_text(member(package, "name"))),
                     word_forms(as_text(member(package, "description"))));
}

// The first test that applies decides: an empty piece or package name gives 0, equal names 100,
// one name inside the other 85, shared words up to 99. The description counts only if the names
// share no word, and then gives at most 60.
int fuzzy_score(const WordForms& piece, const WordForms& name, const WordForms& description) {
  const std::string& a = piece.blob;
  const std::string& b = name.blob;
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 100;
  // Compares characters and not whole words, so "front door" is found in "front doors".
  if (has(a, b) || has(b, a)) return 85;

  // If either name consists of noise words alone, both sides fall back to their full word sets, so
  // that like is compared with like.
  const bool use_full = piece.core.empty() || name.core.empty();
  const std::set<std::string>& sa = use_full ? piece.words : piece.core;
  const std::set<std::string>& sb = use_full ? name.words : name.core;
  if (sa.empty() || sb.empty()) return 0;

  size_t shared = shared_count(sa, sb);
  if (shared > 0) {
    // Example: "front door glass" and "front side doors" have the cores {front, door} and {front,
    // doors}. One of three distinct words is shared, so 70 / 3 gives 23, plus 10 for the word and
    // 15 because "front" is a key word: 48.
    size_t uni = sa.size() + sb.size() - shared;
    int score = static_cast<int>(70.0 * static_cast<double>(shared) / static_cast<double>(uni)) +
                10 * static_cast<int>(shared);
    for (const auto& w : sa)
      if (sb.count(w) && is_key_word(w)) {
        score += 15;
        break;
      }
    // Two fully shared words with a key word would reach 70 + 20 + 15 = 105; the cap keeps 100 for
    // equal names.
    return std::min(score, 99);
  }
  const std::set<std::string>& desc = description.core;
  size_t with_desc = shared_count(sa, desc);
  if (with_desc == 0) return 0;
  size_t uni = sa.size() + desc.size() - with_desc;
  // One piece word found in a three-word description gives 60 / 3 = 20.
  return static_cast<int>(60.0 * static_cast<double>(with_desc) / static_cast<double>(uni));
}

std::string package_display_name_for_tags(const Tags& tags) {
  auto in = [&](std::string_view t) { return has_tag(tags, t); };
  if (in("pano") || in("back_glass_front")) return "Back Glass Front / Pano";
  // The order of this table decides, not the order of the tags: a set with rear_doors,
  // rear_quarters and back_glass is shown as "Back Glass".
  static const std::pair<const char*, const char*> NAMES[] = {
      {"back_glass_slider", "Back Glass Sliders"},
      {"back_glass", "Back Glass"},
      {"sunstrip", "Sunstrip"},
      {"windshield", "Front Windshield"},
      {"front_doors", "Front Side Doors"},
      {"rear_doors", "Rear Side Doors"},
      {"rear_quarters", "Rear Quarters"},
      {"defroster", "Defroster"},
      {"front_vents", "Front Vents"},
      {"rear_vents", "Rear Vents"},
      {"vent", "Vent Glass"}};
  for (const auto& [tag, label] : NAMES)
    if (in(tag)) return label;
  for (const auto& t : tags) {
    if (!t.starts_with("piece_")) continue;
    std::string rest = t.substr(6);
    std::replace(rest.begin(), rest.end(), '_', ' ');
    return title_case(rest);
  }
  return "Kit Piece";
}

// Lower ranks come first in the list of package lines. A tag not in the table, such as one
// starting with "piece_", gets 50 and sorts after the known families.
int tag_family_rank(std::string_view tag) {
  static const std::pair<const char*, int> RANKS[] = {
      {"front_doors", 0},   {"sunstrip", 1},   {"windshield", 2},        {"rear_doors", 3},
      {"rear_quarters", 4}, {"back_glass", 5}, {"back_glass_slider", 5}, {"back_glass_front", 6},
      {"pano", 7},          {"defroster", 8},  {"front_vents", 9},       {"rear_vents", 10},
      {"vent", 11}};
  for (const auto& [t, r] : RANKS)
    if (tag == t) return r;
  return 50;
}

}  // namespace vm
