/*
 * Answers a save-location request with a native GTK save chooser while the calling thread blocks
 * until the answer arrives. ask copies the request into a heap Job that holds a promise, queues an
 * idle callback that builds and shows the chooser on the GTK main loop, then waits on the future.
 * The chooser's response handler fills the promise and then frees the Job and the chooser, so the
 * caller's wait ends only after the dialog closes. Cancelling gives an empty optional, accepting
 * gives the path, and a location with no local filename gives an error.
 */
#include <gtk/gtk.h>

#include <future>

#include "shell/gtk/adapters.hpp"

namespace vistrel::shell::gtk {
namespace {

using Answer = std::expected<std::optional<std::string>, std::string>;

class GtkSaveDialog : public downloads::SaveDialog {
  public:
    // Must not run on the thread that drives the GTK main loop: the idle callback runs there, and
    // get() blocking that thread would keep the callback from ever running.
    Answer ask(const downloads::SaveRequest& request) override {
        struct Job {
            downloads::SaveRequest request;
            std::promise<Answer> answer;
        };
        // From here the GTK side owns the Job; only the response handler deletes it, after setting
        // the promise.
        auto* job = new Job{request, {}};
        auto answer = job->answer.get_future();
        // The dialog lives on the GTK thread; this thread only waits for its answer.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                    nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                gtk_file_chooser_set_current_name(chooser, job->request.suggested_name.c_str());
                if (job->request.filter_extension) {
                    GtkFileFilter* filter = gtk_file_filter_new();
                    gtk_file_filter_set_name(filter, job->request.filter_extension->c_str());
                    gtk_file_filter_add_pattern(filter, ("*." + *job->request.filter_extension).c_str());
                    gtk_file_chooser_add_filter(chooser, filter);
                }
                g_signal_connect(
                    dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                        auto* job = static_cast<Job*>(data);
                        // Any response other than accept, including closing the chooser, leaves
                        // this empty optional, meaning no location was chosen.
                        Answer result = std::optional<std::string>{};
                        if (response == GTK_RESPONSE_ACCEPT) {
                            // A chosen location without a local path makes this null, which turns
                            // into the error below.
                            gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                            if (path)
                                result = std::optional<std::string>{path};
                            else
                                result =
                                    std::unexpected(std::string("the chosen location is not a local file"));
                            g_free(path);
                        }
                        // Setting the value wakes the waiting caller; the Job is deleted right
                        // after, so nothing may touch it past this point.
                        job->answer.set_value(std::move(result));
                        delete job;
                        g_object_unref(d);
                    }),
                    job);
                gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
                // A one-shot source: the chooser is shown once, and everything after that happens
                // in the response handler.
                return G_SOURCE_REMOVE;
            },
            job, nullptr);
        return answer.get();
    }
};

}  // namespace

std::shared_ptr<downloads::SaveDialog> save_dialog() { return std::make_shared<GtkSaveDialog>(); }

}  // namespace vistrel::shell::gtk
