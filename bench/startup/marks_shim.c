// A preloaded shim that reports a browser's page marks without a driver: it stands in for
// webkit_web_view_load_uri, and before the first load of a view it adds a script (at document
// start, top frame) that posts the page's navigation start, its load event and its
// "first-screen" / "first-view" marks to a message handler. Each arrives as one line in the
// file named by VISTREL_MARKS_FILE:
//   <name> <page clock, epoch ms> <arrival on the UI thread, epoch ms> <UI process CPU ms>
// The page clock is the page's own (its time origin plus the entry's time); the arrival and the
// processor time (user + system of every thread of the process, so far) are the UI process's.
// It also posts the view's size ("view-<width>x<height>"), and with VISTREL_MARKS_VIEW_SIZE set
// ("1280x820") asks that size of the view before its first load.
// The same shim goes into the program and into MiniBrowser, so both pay for it alike. WebKit is
// looked up in the process as loaded (the program loads it with its desktop part, late, and not
// where a preloaded library's own references would find it), GLib through WebKit's handle too.
//
//   cc -O2 -shared -fPIC -o marks_shim.so marks_shim.c $(pkg-config --cflags webkit2gtk-4.1)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static const char handler_name[] = "vistrelMarks";
static const char page_script[] =
    "(() => {"
    "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vistrelMarks;"
    "  if (!h) return;"
    "  const post = (name, at) => h.postMessage(name + ' ' + at.toFixed(3));"
    "  post('navigation', performance.timeOrigin);"
    "  addEventListener('DOMContentLoaded', () => post('view-' + innerWidth + 'x' + innerHeight, performance.timeOrigin));"
    "  new PerformanceObserver((list) => {"
    "    for (const e of list.getEntries())"
    "      if (e.name === 'first-screen' || e.name === 'first-view') post(e.name, performance.timeOrigin + e.startTime);"
    "  }).observe({type: 'mark', buffered: true});"
    "  addEventListener('load', () => setTimeout(() => {"
    "    const t = performance.timing;"
    "    post('load', performance.timeOrigin + (t.loadEventEnd - t.navigationStart));"
    "  }, 0));"
    "})();";

static void* webkit_lib(void) {
    static void* lib;
    if (!lib) lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
    return lib;
}

#define CALL(name) ((__typeof__(&name))dlsym(webkit_lib(), #name))

static double now_ms(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static double cpu_ms(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    double arrived = now_ms(), cpu = cpu_ms();
    char* text = CALL(jsc_value_to_string)(CALL(webkit_javascript_result_get_js_value)(result));
    const char* file = getenv("VISTREL_MARKS_FILE");
    FILE* f = file ? fopen(file, "a") : NULL;
    if (f) {
        fprintf(f, "%s %.3f %.1f\n", text, arrived, cpu);
        fclose(f);
    }
    CALL(g_free)(text);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    // The views that have the script already (a browser has a few; later loads reuse it).
    static WebKitWebView* done[64];
    static size_t count;
    size_t i = 0;
    while (i < count && done[i] != view) ++i;
    if (i == count && count < sizeof done / sizeof *done) {
        done[count++] = view;
        WebKitUserContentManager* m = CALL(webkit_web_view_get_user_content_manager)(view);
        CALL(webkit_user_content_manager_register_script_message_handler)(m, handler_name);
        char signal[64];
        snprintf(signal, sizeof signal, "script-message-received::%s", handler_name);
        CALL(g_signal_connect_data)(m, signal, G_CALLBACK(on_message), NULL, NULL, 0);
        WebKitUserScript* s =
            CALL(webkit_user_script_new)(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        CALL(webkit_user_content_manager_add_script)(m, s);
        CALL(webkit_user_script_unref)(s);
        int width = 0, height = 0;
        const char* size = getenv("VISTREL_MARKS_VIEW_SIZE");
        if (size && sscanf(size, "%dx%d", &width, &height) == 2)
            CALL(gtk_widget_set_size_request)((GtkWidget*)view, width, height);
    }
    CALL(webkit_web_view_load_uri)(view, uri);
}
