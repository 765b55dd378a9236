/*
 * Answers the configuration calls with defaults: loading gives a default AppConfig whatever the
 * paths, normalizing returns its argument, and saving writes no file.
 */
#include "config.hpp"

namespace pellor {
// Placeholder until the configuration reader lands.
Result<AppConfig> load_config(const AppPaths&) { return AppConfig{}; }
AppConfig normalize_config(AppConfig c) { return c; }
Status save_config(const AppConfig&, const AppPaths&) { return {}; }
std::string config_to_toml(const AppConfig&) { return {}; }
SettingsForm settings_form_from_config(const AppConfig&, std::string, bool) { return {}; }
AppConfig config_from_settings_form(SettingsForm) { return {}; }
}  // namespace pellor
