#pragma once
// Which predefined environment the values read from "ZURBEX.cfg" belong to:
// the settings editor selects it at start, or "Otro" when none matches.
// Pure apart from the step lines it logs; the window calls it.
#include <vector>

#include "editor/settings/editor_report.h"
#include "editor/settings/editor_values.h"
#include "editor/settings/environments_file.h"

namespace editor_settings {

// The index of the environment whose two addresses (only digits and dots
// compared) and three central ports (as numbers) equal the values; when
// several do, the last. -1 when none does. Logs "Comparando: " with the five
// pairs for every environment.
int find_matching_environment(const EditorValues& values, const std::vector<Environment>& environments,
                              EditorReport& report);

}  // namespace editor_settings
