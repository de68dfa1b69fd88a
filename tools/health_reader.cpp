/*
 * Reads the health file whole through the caller's open function and sorts what it found into an
 * Outcome. An empty file or one not holding a JSON object is read again after pause, up to
 * attempts times, and the last of those results is returned. A failed open or read ends the loop
 * at once with its errno.
 */
#include "health_reader.h"

#include <json-c/json.h>

#include <cerrno>
#include <thread>

#include "smartfan.h"

namespace health_reader {

const char *const PATH = HEALTH_FILE;

namespace {

// True only when the whole text parses as a JSON object; the parsed tree is released at once and
// only the verdict is kept.
bool is_document(const std::string &text) {
    json_object *doc = json_tokener_parse(text.c_str());
    bool object = json_object_is_type(doc, json_type_object);
    json_object_put(doc);
    return object;
}

}  // namespace

Read read(const std::function<FILE *()> &open, int attempts, std::chrono::milliseconds pause) {
    Read r;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(pause);
        FILE *f = open();
        // errno is taken straight after the failed open, before any other call can change it.
        if (f == nullptr) return {Outcome::Unreadable, {}, errno};
        std::string text;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        int error = ferror(f) ? errno : 0;
        fclose(f);
        if (error != 0) return {Outcome::Unreadable, {}, error};
        if (!text.empty() && is_document(text)) return {Outcome::Document, std::move(text), 0};
        // r keeps only the latest Empty or NotJson result; with attempts at 0 the loop never runs
        // and the default Read (Unreadable, error 0) is returned.
        r = {text.empty() ? Outcome::Empty : Outcome::NotJson, std::move(text), 0};
    }
    return r;
}

}  // namespace health_reader
