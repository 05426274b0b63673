#pragma once
// What a screen reader reads of a window, asked of its ATK object in the
// process, as the accessibility bridge hands it on over AT-SPI.
#include <gtk/gtk.h>
#include <wx/window.h>

#include <string>
#include <vector>

namespace kalvix::test {

inline AtkObject* accessibleOf(wxWindow* window) {
    if (!window || !window->GetHandle()) return nullptr;
    return gtk_widget_get_accessible(window->GetHandle());
}

inline std::string accessibleName(wxWindow* window) {
    AtkObject* accessible = accessibleOf(window);
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? name : "";
}

inline std::string accessibleDescription(wxWindow* window) {
    AtkObject* accessible = accessibleOf(window);
    const char* description = accessible ? atk_object_get_description(accessible) : nullptr;
    return description ? description : "";
}

// The cells of an ATK table, row by row, each by its name.
inline std::vector<std::vector<std::string>> tableRows(AtkObject* accessible) {
    std::vector<std::vector<std::string>> rows;
    if (!accessible || !ATK_IS_TABLE(accessible)) return rows;
    AtkTable* table = ATK_TABLE(accessible);
    for (int row = 0; row < atk_table_get_n_rows(table); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < atk_table_get_n_columns(table); ++column) {
            AtkObject* cell = atk_table_ref_at(table, row, column);
            const char* name = cell ? atk_object_get_name(cell) : nullptr;
            cells.push_back(name ? name : "");
            if (cell) g_object_unref(cell);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

}  // namespace kalvix::test
