/*
 * Chooses the interface language, installs its message catalog and sets the C locale to match. The
 * wanted languages come from an explicit choice or else from the environment, widened to simpler
 * names and kept in order of preference. The first one with a catalog file in the given folder is
 * loaded through a loader bound to that folder. The C locale then follows the language named in
 * the loaded catalog's header, not the one asked for, so it can be set again later from the
 * installed translations alone.
 */
#include "app/window/localisation.h"

#include <wx/arrstr.h>

#include <clocale>
#include <cstdlib>
#include <system_error>

#include "app/window/command_line.h"
#include "app/window/data_folder.h"

namespace kalvix {

namespace {

// The folder of a catalog for `language` under `localeDir`, if it holds one.
bool hasCatalog(const std::filesystem::path& localeDir, const std::string& language) {
    // With an error code, a missing or unreadable folder counts as no catalog instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(
        localeDir / language / "LC_MESSAGES" / (std::string(CATALOG_DOMAIN) + ".mo"), error);
}

// Loads catalogs from one folder only; the toolkit's own loader keeps a
// process-wide list of folders that can only grow.
class FolderTranslationsLoader : public wxTranslationsLoader {
  public:
    explicit FolderTranslationsLoader(std::filesystem::path localeDir)
        : _localeDir(std::move(localeDir)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        const auto file =
            _localeDir / lang.utf8_string() / "LC_MESSAGES" / (domain.utf8_string() + ".mo");
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) return nullptr;
        return wxMsgCatalog::CreateFromFile(wxString::FromUTF8(file.string()), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString languages;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(_localeDir, error)) {
            const std::string language = entry.path().filename().string();
            if (hasCatalog(_localeDir, language) && domain == CATALOG_DOMAIN)
                languages.Add(wxString::FromUTF8(language));
        }
        return languages;
    }

  private:
    std::filesystem::path _localeDir;
};

// Appends the name and its simpler forms, most specific first. A name already listed keeps its
// earlier, preferred place, so "de", which passes through all three steps unchanged, is added
// once.
void addWithFallbacks(std::vector<std::string>& languages, std::string language) {
    // "de_DE.UTF-8@euro" is looked for as itself, then "de_DE", then "de",
    // the way gettext simplifies a locale name.
    auto add = [&](const std::string& name) {
        if (name.empty() || name == "C" || name == "POSIX") return;
        for (const auto& known : languages)
            if (known == name) return;
        languages.push_back(name);
    };
    add(language);
    const std::size_t cut = language.find_first_of(".@");
    if (cut != std::string::npos) language.resize(cut);
    add(language);
    const std::size_t region = language.find('_');
    if (region != std::string::npos) language.resize(region);
    add(language);
}

}  // namespace

std::vector<std::string> catalogLanguages(const std::optional<std::string>& lang) {
    std::vector<std::string> languages;
    if (lang) {
        addWithFallbacks(languages, *lang);
        return languages;
    }
    // The first variable that is set and not empty decides alone; later ones are not consulted
    // even if it yields no usable language, as with "C".
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string list(value);
        std::size_t start = 0;
        // "de_DE:en" gives de_DE, de, en. At the last piece, end is the list's size, so start
        // moves past it and the loop ends; a trailing colon only adds an empty piece, which is
        // dropped.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            addWithFallbacks(languages, list.substr(start, end - start));
            start = end + 1;
        }
        break;
    }
    return languages;
}

std::optional<std::string> init_gettext(const std::optional<std::string>& lang,
                                        const std::filesystem::path& localeDir) {
    auto* translations = new wxTranslations;
    // Replaces (and deletes) any catalog installed before.
    wxTranslations::Set(translations);
    std::optional<std::string> found;
    for (const std::string& language : catalogLanguages(lang)) {
        if (!hasCatalog(localeDir, language)) continue;
        // The translations object takes ownership of the loader, which must be set before
        // AddCatalog looks for the file.
        translations->SetLoader(new FolderTranslationsLoader(localeDir));
        translations->SetLanguage(wxString::FromUTF8(language));
        if (translations->AddCatalog(CATALOG_DOMAIN)) found = language;
        // Only the first language with a file is tried: if loading it fails, the result is empty
        // and the locale becomes "C".
        break;
    }
    set_locale(found ? translations : nullptr);
    return found;
}

std::optional<std::string> init_gettext() {
    const auto& line = commandLine();
    return init_gettext(line ? line->lang : std::nullopt, get_path("locale"));
}

std::string set_locale(const wxTranslations* translation) {
    wxString language = "en";
    if (translation) {
        const wxString header = translation->GetHeaderValue("Language", CATALOG_DOMAIN);
        if (!header.empty()) language = header;
    }
    if (language == "de") {
        // setlocale returns null for a locale the system lacks; then the environment's locale is
        // tried, and last the current one is only queried.
        if (const char* set = std::setlocale(LC_ALL, "de_DE.utf8")) return set;
        if (const char* set = std::setlocale(LC_ALL, "")) return set;
        return std::setlocale(LC_ALL, nullptr);
    }
    std::setlocale(LC_ALL, "C");
    return "C";
}

}  // namespace kalvix
