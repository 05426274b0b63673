#pragma once
// The message catalog and the C locale that goes with it.
#include <wx/translation.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalvix {

// The gettext domain of the program's catalogs.
inline constexpr const char* CATALOG_DOMAIN = "kalvixui";

// The languages to look for, in order: the one given with -l, else what
// LANGUAGE (colon-separated), LC_ALL, LC_MESSAGES or LANG asks for (the
// first of them that is set), each also without its encoding and region.
std::vector<std::string> catalogLanguages(const std::optional<std::string>& lang);

// Loads the kalvixui catalog for the languages above from `localeDir`,
// installs it for the whole program (the toolkit's _()), and sets the C
// locale to match. Without a catalog every text stays as written. Returns the
// language folder whose catalog was loaded, if any.
std::optional<std::string> init_gettext(const std::optional<std::string>& lang,
                                        const std::filesystem::path& localeDir);
// The same with the command line's language and the data folder's catalogs.
std::optional<std::string> init_gettext();

// Only a catalog whose Language header reads exactly "de" switches every
// locale category to German (the user's default locale when the system lacks
// de_DE.utf8); anything else, no catalog included, gets "C". Returns the
// locale name set.
std::string set_locale(const wxTranslations* translation);

}  // namespace kalvix
