// The API's description (docs/openapi.json) against the route tables the
// server is built from: a route in one and not in the other fails. The
// tables are walked as the router walks them; the areas are found by name,
// so one that this build does not have yet is reported and left out.
#include <http_api/http_api.h>
#include <http_api/http_api_status.h>

#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

// Every area table the API root may name; weak, so absent ones are null.
#define AREA_TABLE(area)                                                         \
    extern "C" const HttpHandler handlers_##area[] __attribute__((weak));        \
    extern "C" const size_t handlers_##area##_count __attribute__((weak));
AREA_TABLE(assets)
AREA_TABLE(storage)
AREA_TABLE(display)
AREA_TABLE(audio)
AREA_TABLE(wifi)
AREA_TABLE(update)
AREA_TABLE(ble)
AREA_TABLE(time)
AREA_TABLE(account)
AREA_TABLE(vorn)
AREA_TABLE(matter)

namespace {

struct AreaTable {
    const HttpHandler* rows;
    const size_t* count;
};

const std::map<std::string, AreaTable>& area_tables() {
    static const std::map<std::string, AreaTable> tables = {
        {"assets", {handlers_assets, &handlers_assets_count}},
        {"storage", {handlers_storage, &handlers_storage_count}},
        {"display", {handlers_display, &handlers_display_count}},
        {"audio", {handlers_audio, &handlers_audio_count}},
        {"wifi", {handlers_wifi, &handlers_wifi_count}},
        {"update", {handlers_update, &handlers_update_count}},
        {"ble", {handlers_ble, &handlers_ble_count}},
        {"time", {handlers_time, &handlers_time_count}},
        {"account", {handlers_account, &handlers_account_count}},
        {"vorn", {handlers_vorn, &handlers_vorn_count}},
        {"matter", {handlers_matter, &handlers_matter_count}},
    };
    return tables;
}

/* A route: path and lower-case method ("*" for any). */
using Routes = std::map<std::string, std::set<std::string>>;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text;
}

std::string joined(const std::string& base, const std::string& uri) {
    return uri.empty() ? base : base + "/" + uri;
}

/* The routes of the code, and the root rows whose own callback reads the
 * rest of the path (no table below them). */
struct CodeRoutes {
    Routes routes;
    std::set<std::string> leaves;
};

CodeRoutes code_routes() {
    CodeRoutes code;
    // The API root answers "access" ahead of its table.
    code.routes["/api/access"] = {"get", "post"};
    for(size_t i = 0; i < handlers_api_root_count; i++) {
        const HttpHandler& row = handlers_api_root[i];
        std::string path = joined("/api", row.uri);
        auto table = area_tables().find(row.uri);
        if(table == area_tables().end() || table->second.rows == nullptr) {
            code.routes[path].insert(lower(row.method));
            code.leaves.insert(path);
            continue;
        }
        for(size_t k = 0; k < *table->second.count; k++) {
            const HttpHandler& area_row = table->second.rows[k];
            code.routes[joined(path, area_row.uri)].insert(lower(area_row.method));
        }
    }
    return code;
}

Routes described_routes() {
    std::ifstream file(PLUMO_SOURCE_DIR "/docs/openapi.json");
    std::stringstream text;
    text << file.rdbuf();
    cJSON* doc = cJSON_Parse(text.str().c_str());
    Routes routes;
    if(doc == nullptr) return routes;
    const cJSON* paths = cJSON_GetObjectItem(doc, "paths");
    for(const cJSON* path = paths ? paths->child : nullptr; path != nullptr; path = path->next) {
        for(const cJSON* method = path->child; method != nullptr; method = method->next) {
            if(method->string != std::string("parameters")) routes[path->string].insert(method->string);
        }
    }
    cJSON_Delete(doc);
    return routes;
}

/* The API root row a described path belongs to ("" when none). */
std::string root_row_of(const std::string& path) {
    std::string best;
    for(size_t i = 0; i < handlers_api_root_count; i++) {
        std::string row = joined("/api", handlers_api_root[i].uri);
        bool prefix = path == row || path.rfind(row + "/", 0) == 0;
        if(prefix && row.size() > best.size()) best = row;
    }
    if(path == "/api/access") best = path;
    return best;
}

bool methods_cover(const std::set<std::string>& code, const std::string& method) {
    return code.count("*") > 0 || code.count(method) > 0;
}

TEST(ApiDescription, EveryRouteOfTheTablesIsDescribedAndNothingElse) {
    CodeRoutes code = code_routes();
    Routes described = described_routes();
    ASSERT_FALSE(described.empty()) << "docs/openapi.json does not parse";

    for(const auto& [path, methods] : code.routes) {
        auto found = described.find(path);
        if(found == described.end()) {
            ADD_FAILURE() << path << " is not described";
            continue;
        }
        for(const std::string& method : methods) {
            if(method == "*") continue;
            EXPECT_TRUE(found->second.count(method)) << method << " " << path << " is not described";
        }
    }
    std::set<std::string> absent_areas;
    for(const auto& [path, methods] : described) {
        std::string row = root_row_of(path);
        if(row.empty()) {
            absent_areas.insert(path);
            continue;
        }
        // A root row without a table reads the rest itself (e.g. /api/status/{part}).
        auto exact = code.routes.find(path);
        bool leaf_subpath = exact == code.routes.end() && code.leaves.count(row) && path.rfind(row + "/{", 0) == 0;
        const std::set<std::string>& code_methods = leaf_subpath ? code.routes[row] : code.routes[path];
        if(exact == code.routes.end() && !leaf_subpath) {
            ADD_FAILURE() << path << " is described but no row takes it";
            continue;
        }
        for(const std::string& method : methods) {
            EXPECT_TRUE(methods_cover(code_methods, method)) << method << " " << path << " is described but no row takes it";
        }
    }
    // Areas of other parts of the firmware that this build does not route yet.
    for(const std::string& path : absent_areas) RecordProperty("not_routed_yet", path);
}

TEST(ApiDescription, TheDescribedAreasAreTheRowsOfTheApiRoot) {
    std::ifstream file(PLUMO_SOURCE_DIR "/docs/openapi.json");
    std::stringstream text;
    text << file.rdbuf();
    cJSON* doc = cJSON_Parse(text.str().c_str());
    ASSERT_NE(doc, nullptr);
    std::set<std::string> tags;
    for(const cJSON* tag = cJSON_GetObjectItem(doc, "tags")->child; tag != nullptr; tag = tag->next) {
        tags.insert(cJSON_GetObjectItem(tag, "name")->valuestring);
    }
    cJSON_Delete(doc);
    for(size_t i = 0; i < handlers_api_root_count; i++) {
        EXPECT_TRUE(tags.count(handlers_api_root[i].uri)) << handlers_api_root[i].uri;
    }
}

TEST(StatusUptime, DaysHoursMinutesAndSeconds) {
    struct Case {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "00d 00h 00m 00s"},
        {59999, "00d 00h 00m 59s"},
        {(26ULL * 3600 + 3 * 60 + 4) * 1000, "01d 02h 03m 04s"},
        {(23ULL * 3600 + 59 * 60 + 59) * 1000 + 999, "00d 23h 59m 59s"},
        {120ULL * 86400 * 1000, "120d 00h 00m 00s"},
    };
    for(const Case& c : cases) {
        char text[40];
        http_api_status_format_uptime(c.ms, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.ms;
    }
}

} // namespace
