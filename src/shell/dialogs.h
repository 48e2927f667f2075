// Native dialogs on the main loop: file and folder choosers and message boxes. Each answers
// through its callback once the user has closed it. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "util/json.h"

namespace shell::dialogs {

// The chooser `pick_path` shows: one file or one folder.
void choose_path(GtkWindow* parent, DialogKind kind, std::function<void(std::optional<std::string>)> done);

// The page's open dialog: options directory, multiple, filters [{name, extensions}],
// defaultPath, title. Answers a path, a list of paths (multiple) or null.
void open(GtkWindow* parent, const Json& options, std::function<void(Json)> done);

// The page's save dialog: options defaultPath, filters, title. Answers a path or null.
void save(GtkWindow* parent, const Json& options, std::function<void(Json)> done);

// A message box: kind "info", "warning" or "error"; buttons {ok} or {ok, cancel}. Answers the
// label of the pressed button (the cancel label, or OK, when it is dismissed).
void message(GtkWindow* parent, const Json& args, std::function<void(Json)> done);

}  // namespace shell::dialogs
