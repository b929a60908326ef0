#include "pricing/packages.h"

#include "core/fs.h"

namespace vm {
namespace {

StateSlot<PricingState> g_pricing;

}  // namespace

PricingState& pricing_state(const StateLock& lock) { return g_pricing.get(lock); }

Json default_packages() {
  auto pkg = [](const char* id, const char* name, const char* desc, Json tags, int min,
                Json prices) {
    return Json{{"id", id},
                {"name", name},
                {"category", "Window Tint"},
                {"description", desc},
                {"match_tags", std::move(tags)},
                {"match_min", min},
                {"prices", std::move(prices)}};
  };
  auto prices = [](int dyed, int carbon, int ceramic, int metalized, int ppf) {
    return Json{{"dyed", dyed},
                {"carbon", carbon},
                {"ceramic", ceramic},
                {"metalized", metalized},
                {"ppf", ppf}};
  };
  return Json::array(
      {pkg("default-front-doors", "Front Side Doors", "Two front side windows",
           Json::array({"front_doors"}), 2, prices(120, 150, 200, 150, 0)),
       pkg("default-front-windshield", "Front Windshield", "Full front windshield",
           Json::array({"windshield"}), 1, prices(160, 200, 275, 220, 0)),
       pkg("default-rear-package", "Full Rear Package", "Rear doors + rear quarters + back glass",
           Json::array({"rear_doors", "rear_quarters", "back_glass"}), 3,
           prices(300, 375, 500, 375, 0))});
}

void load_packages(const StateLock& lock) {
  Json& packages = pricing_state(lock).packages;
  Json stored = _load_json(data_file("packages.json"), Json::array());
  packages = stored.is_array() ? stored : Json::array();
  if (packages.empty()) {
    packages = default_packages();
    save_packages(lock);
  }
}

void save_packages(const StateLock& lock) {
  const Json& packages = pricing_state(lock).packages;
  save_store(data_file("packages.json"), packages.is_array() ? packages : Json::array());
}

}  // namespace vm
