/*
 * Shows GTK file choosers and message boxes for the page, reading their options from JSON and
 * falling back to defaults when fields are missing or of the wrong type. No dialog blocks the
 * caller. Each reply callback is put on the heap inside a Pending or a MessageAnswer and passed as
 * the signal's user data. The response handler takes it back into a unique_ptr, calls it once,
 * then drops the dialog. choose_path, open and save share the chooser response path, while message
 * builds a GtkMessageDialog with its own buttons.
 */
#include "shell/dialogs.h"

#include <filesystem>

namespace shell::dialogs {

namespace {

// Returns the string at key only when the object is an object and that value is a string; a number
// or null there falls back as a missing key does.
std::string text_or(const Json& object, const char* key, std::string fallback) {
    if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
    return fallback;
}

// True only for a JSON boolean true; a string "true" or the number 1 counts as false.
bool flag(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// GTK 3 patterns are case-sensitive; "*.[pP][nN][gG]" accepts any case of the extension.
std::string any_case_pattern(const std::string& extension) {
    // For "Jpg" this builds "*.[jJ][pP][gG]"; characters that are not letters, such as digits, are
    // copied as they are.
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c))
            pattern += std::string("[") + g_ascii_tolower(c) + g_ascii_toupper(c) + "]";
        else
            pattern += c;
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
    for (const auto& filter : options["filters"]) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, text_or(filter, "name", "").c_str());
        if (filter.contains("extensions") && filter["extensions"].is_array())
            for (const auto& ext : filter["extensions"])
                if (ext.is_string())
                    gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// Copies a filename that GTK allocated, then frees it, so the caller holds only the std::string; a
// null name gives an empty string.
std::string take_filename(gchar* name) {
    std::string result = name ? name : "";
    g_free(name);
    return result;
}

struct Pending {
    std::function<void(GtkFileChooserNative*, gint)> on_response;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back ownership of the Pending given at connect time and frees it after this response;
    // the callback reads the filenames before the chooser's own reference is dropped.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    pending->on_response(GTK_FILE_CHOOSER_NATIVE(dialog), response);
    g_object_unref(dialog);
}

void run_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                 std::function<void(GtkFileChooserNative*, gint)> answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// A directory path opens the chooser there; otherwise the path's existing parent folder is opened
// and, when saving, its last component is proposed, so "/home/u/notes.txt" opens /home/u with
// notes.txt filled in; the error_code turns a missing path into false rather than an exception.
void set_default_path(GtkFileChooser* chooser, const Json& options, bool saving) {
    std::string path = text_or(options, "defaultPath", "");
    if (path.empty()) return;
    std::filesystem::path p(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    if (saving) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

}  // namespace

void choose_path(GtkWindow* parent, DialogKind kind, std::function<void(std::optional<std::string>)> done) {
    // Only Folder selects directories; every other kind opens a single-file chooser, with an empty
    // title.
    auto action = kind == DialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    run_chooser(parent, action, "", [done](GtkFileChooserNative* chooser, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
        done(take_filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))));
    });
}

void open(GtkWindow* parent, const Json& options, std::function<void(Json)> done) {
    bool directory = flag(options, "directory");
    bool multiple = flag(options, "multiple");
    auto action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(text_or(options, "title", "").c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    add_filters(GTK_FILE_CHOOSER(chooser), options);
    set_default_path(GTK_FILE_CHOOSER(chooser), options, false);
    auto answer = [done, multiple](GtkFileChooserNative* dialog, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return done(Json(nullptr));
        // A single selection answers a string; multiple answers an array, even when only one file
        // was picked.
        if (!multiple) return done(Json(take_filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)))));
        Json paths = Json::array();
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next)
            paths.push_back(take_filename(static_cast<gchar*>(item->data)));
        g_slist_free(names);
        done(std::move(paths));
    };
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void save(GtkWindow* parent, const Json& options, std::function<void(Json)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(text_or(options, "title", "").c_str(), parent,
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // GTK asks before an existing file is replaced, so an accepted name that already exists has
    // been confirmed by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), options);
    set_default_path(GTK_FILE_CHOOSER(chooser), options, true);
    auto answer = [done](GtkFileChooserNative* dialog, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) return done(Json(nullptr));
        done(Json(take_filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)))));
    };
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

struct MessageAnswer {
    std::string ok;
    std::optional<std::string> cancel;
    std::function<void(Json)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageAnswer> answer(static_cast<MessageAnswer*>(data));
    // With a cancel button, only OK counts as pressed, so closing the box any other way answers
    // the cancel label; without one, the ternary always answers the ok label.
    bool pressed_ok = response == GTK_RESPONSE_OK || (!answer->cancel && response != GTK_RESPONSE_CANCEL);
    answer->done(Json(pressed_ok || !answer->cancel ? answer->ok : *answer->cancel));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void message(GtkWindow* parent, const Json& args, std::function<void(Json)> done) {
    std::string kind = text_or(args, "kind", "info");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    auto answer = std::make_unique<MessageAnswer>();
    // A missing buttons entry becomes an empty object, so the label falls back to "OK" and no
    // cancel button is added.
    Json buttons = args.is_object() && args.contains("buttons") ? args["buttons"] : Json::object();
    answer->ok = text_or(buttons, "ok", "OK");
    if (buttons.is_object() && buttons.contains("cancel") && buttons["cancel"].is_string())
        answer->cancel = buttons["cancel"].get<std::string>();
    answer->done = std::move(done);

    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", text_or(args, "message", "").c_str());
    std::string title = text_or(args, "title", "");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (answer->cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), answer->cancel->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), answer->ok.c_str(), GTK_RESPONSE_OK);
    // OK is the default response, so activating the dialog's default answers the ok label.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // release hands the MessageAnswer to on_message_response, which frees it and destroys the
    // dialog when the response arrives.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), answer.release());
    gtk_widget_show_all(dialog);
}

}  // namespace shell::dialogs
