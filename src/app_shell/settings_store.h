// The settings record's file. Every writer of settings.json goes through save_settings_file.
#pragma once

#include <string>
#include <vector>

namespace vm {

// The keys whose values never go into settings.json.
const std::vector<std::string>& secret_setting_keys();

// Writes STATE settings to settings.json without the secret values, which go to the
// credential store (requires the state lock). Throws on a failed write.
void save_settings_file();

}  // namespace vm
