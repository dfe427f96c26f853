// A small stand-in for the program in tests: the single-instance and deep-link plugins, the
// setup's deep-link step and, with "tray", the real tray icon in a GTK main loop. Every event,
// window request and exit is printed as one line on standard output.
//   shell_probe single [args...]   stdin: "take" prints the queued links, "quit" ends
//   shell_probe tray               the tray with its start menu; on stdin "items N D" and
//                                  "label TEXT" change the menu, "count N" the tooltip and badge
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/json.hpp"
#include "common/log.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "deeplink/deeplink.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/state.hpp"
#include "shell/gtk/adapters.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"

namespace vistrel {
std::string text_hex(const std::string& s);
}

namespace {

using namespace vistrel;

std::mutex out_mutex;
void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << std::endl;
}

class PrintingApp : public fw::AppHandle {
  public:
    void emit(std::string_view event, const Json& payload) override {
        say("event " + std::string(event) + " " + to_json(payload));
    }
    void run_on_main_thread(std::function<void()> fn) override {
        if (gtk_main_level() > 0) {
            auto* heap = new std::function<void()>(std::move(fn));
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer d) -> gboolean {
                    (*static_cast<std::function<void()>*>(d))();
                    return G_SOURCE_REMOVE;
                },
                heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
        } else {
            fn();
        }
    }
    void show_main_window() override { say("show"); }
    void request_exit(int code) override {
        say("exit " + std::to_string(code));
        std::fflush(stdout);
        std::_Exit(code);
    }
    void request_restart() override {}
    void send_to_channel(std::uint64_t, const Json&) override {}
    fw::ResourceTable& resources() override { return m_resources; }
    fw::StateManager& state() override { return m_state; }

  private:
    fw::ResourceTable m_resources;
    fw::StateManager m_state;
};

int single(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The program's own argument list: the probe's path, then what follows "single".
    args.erase(args.begin() + 1);
    PrintingApp app;
    deeplink::DeepLinkPlugin links({"merovant-vistrel"}, args,
                                   [](std::string_view) -> std::expected<void, std::string> { return {}; });
    shell::SingleInstancePlugin single(
        args, [](fw::AppHandle& a, std::vector<std::string> received, std::string cwd) {
            std::string shown;
            for (const auto& r : received) shown += " " + text_hex(r);
            say("second" + shown + " cwd=" + cwd);
            shell::on_second_instance(a, received, cwd);
        });
    single.setup(app);  // a later launch ends here with status 0
    links.setup(app);
    // Registered before going on: a registration thread would outlive `links` once "quit" ends
    // this function.
    deeplink::init_deep_links(app, links, deeplink::Registration::Now);
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "take") {
            Json taken = Json::array();
            for (auto& l : deeplink::deeplink_take()) taken.push_back(l);
            say("taken " + to_json(taken));
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}

// The program's order: the decision first (a later launch ends in it), then, once "setup" comes
// on stdin, the plugin that takes the decision over, as the application's start makes it.
// Launches that came in between go to the plugin's callback after its setup.
int early() {
    shell::SingleInstance::Outcome decided = shell::decide_single_instance();
    say("decided");
    std::string line;
    if (!std::getline(std::cin, line) || line != "setup") return 1;
    PrintingApp app;
    shell::SingleInstancePlugin single(
        [](fw::AppHandle&, std::vector<std::string> received, std::string) {
            std::string shown;
            for (const auto& r : received) shown += " " + text_hex(r);
            say("second" + shown);
        },
        std::move(decided));
    single.setup(app);
    say("ready");
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
}

// Owns the single-instance name as a first instance does, and ends without a word when a later
// launch hands over: an instance that was ending just as that launch began.
int vanishing() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        say(std::string("error ") + error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(shell::single_instance_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation*, gpointer) { ::_exit(0); },
        nullptr,
        nullptr,
        {}};
    if (!g_dbus_connection_register_object(bus, "/com/merovant/vistrel/SingleInstance", info->interfaces[0],
                                           &vtable, nullptr, nullptr, &error)) {
        say(std::string("error ") + error->message);
        return 1;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", shell::single_instance_name("com.merovant.vistrel").c_str(), 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        say(std::string("error ") + error->message);
        return 1;
    }
    g_variant_unref(reply);
    say("ready");
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}

int tray(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static PrintingApp app;
    // The tray's log lines, so that a test sees what the program would log.
    set_log_sink(
        [](const LogRecord& r) {
            say("log " + std::string(log_level_name(r.level)) + " " + std::string(r.message));
        },
        LogLevel::Info);
    if (auto r = shell::create_tray(app); !r) {
        say("tray error " + r.error());
        return 1;
    }
    // Commands from the test arrive on stdin and are carried out on the GTK thread.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            app.run_on_main_thread([line] {
                int n = 0;
                unsigned d = 0, count = 0;
                char label[256] = "";
                if (std::sscanf(line.c_str(), "items %d %u", &n, &d) == 2) {
                    std::vector<shell::TrayItem> items;
                    for (int i = 1; i <= n; ++i)
                        items.push_back({"i" + std::to_string(i), "Item " + std::to_string(i)});
                    auto r = shell::set_tray_items(items, d);
                    say(r ? "items done" : "items error " + r.error());
                } else if (std::sscanf(line.c_str(), "label %255[^\n]", label) == 1) {
                    auto r = shell::set_tray_items({{"one", label}}, 0);
                    say(r ? "items done" : "items error " + r.error());
                } else if (std::sscanf(line.c_str(), "count %u", &count) == 1) {
                    shell::set_attention_count(app, count);
                    say("count done");
                }
            });
        }
        std::_Exit(0);
    }).detach();
    say("ready");
    gtk_main();
    return 0;
}

// Only the toolkit handle matters to the fit; the rest of a window is not used here.
class NativeWindow : public fw::Window {
  public:
    explicit NativeWindow(GtkWindow* w) : m_window(w) {}
    const std::string& label() const override { return m_label; }
    void show() override {}
    void hide() override {}
    void unminimize() override {}
    void minimize() override {}
    void set_focus() override {}
    void maximize() override {}
    void unmaximize() override {}
    void toggle_maximize() override {}
    void set_fullscreen(bool) override {}
    void set_decorations(bool) override {}
    void set_title(std::string_view) override {}
    void set_theme(fw::Theme) override {}
    void start_dragging() override {}
    void close() override {}
    bool is_visible() const override { return true; }
    bool is_maximized() const override { return false; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    bool has_decorations() const override { return true; }
    fw::Point position() const override { return {}; }
    fw::Size size() const override { return {}; }
    void set_position(fw::Point) override {}
    void set_size(fw::Size) override {}
    void center() override {}
    std::optional<fw::Rect> monitor_work_area() const override { return std::nullopt; }
    int add_listener(std::function<void(const fw::WindowEvent&)>) override { return 0; }
    void remove_listener(int) override {}
    void* native_handle() const override { return m_window; }

  private:
    std::string m_label = "main";
    GtkWindow* m_window;
};

void pump(int ms) {
    gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
        while (gtk_events_pending()) gtk_main_iteration();
        g_usleep(5000);
    }
}

// A real window of the given size, fitted to the display's monitor; prints its size after.
int fit(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_widget_show_all(window);
    pump(300);
    NativeWindow native(GTK_WINDOW(window));
    auto target = shell::gtk::fit_target(native);
    auto m = target->metrics();
    if (m)
        say("metrics " + std::to_string(int(m->monitor_width)) + "x" +
            std::to_string(int(m->monitor_height)) + " outer " + std::to_string(int(m->outer_width)) + "x" +
            std::to_string(int(m->outer_height)));
    shell::fit_window(*target);
    pump(300);
    int fw_ = 0, fh = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(window), &fw_, &fh);
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    say("size " + std::to_string(fw_) + "x" + std::to_string(fh) + " at " + std::to_string(x) + "," +
        std::to_string(y));
    return 0;
}

// The save dialog, answered here as a person would: it accepts the suggested name in `folder`.
int save(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string folder = argv[2];
    std::string name = argv[3];
    std::thread([folder, name] {
        auto dialog = shell::gtk::save_dialog();
        downloads::SaveRequest request{name, downloads::extension_of(name)};
        auto answer = dialog->ask(request);
        if (!answer)
            say("error " + answer.error());
        else if (!*answer)
            say("cancelled");
        else
            say("chosen " + **answer);
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();
    // Finds the dialog once it is up, checks what it suggests and accepts it.
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
            auto* folder = static_cast<std::string*>(data);
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data)) continue;
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
                gchar* current = gtk_file_chooser_get_current_name(chooser);
                GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
                say(std::string("suggested ") + (current ? current : "") + " filter " +
                    (filter ? gtk_file_filter_get_name(filter) : "(none)"));
                g_free(current);
                gtk_file_chooser_set_current_folder(chooser, folder->c_str());
                // The folder loads in the background; answer once it is there.
                g_timeout_add(
                    800,
                    [](gpointer dialog) -> gboolean {
                        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
                        return G_SOURCE_REMOVE;
                    },
                    l->data);
                g_list_free(tops);
                return G_SOURCE_REMOVE;
            }
            g_list_free(tops);
            return G_SOURCE_CONTINUE;
        },
        new std::string(folder));
    gtk_main();
    return 0;
}

}  // namespace

namespace vistrel {
std::string text_hex(const std::string& s) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out.empty() ? "-" : out;
}
}  // namespace vistrel

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "single") return single(argc, argv);
    if (mode == "early") return early();
    if (mode == "vanishing") return vanishing();
    if (mode == "tray") return tray(argc, argv);
    if (mode == "fit" && argc == 4) return fit(argc, argv);
    if (mode == "save" && argc == 4) return save(argc, argv);
    std::cerr << "usage: shell_probe single|tray\n";
    return 2;
}
