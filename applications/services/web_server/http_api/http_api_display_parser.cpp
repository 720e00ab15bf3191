/* The draw body: a JSON object with the caller's application id and a list of
 * elements, each checked member by member before anything is shown. */
#include "http_api_display.h"

#include <kivo.h>
#include <mongoose.h>
#include <toolbox/strint.h>
#include <toolbox/value_index.h>

#include <cJSON.h>

#include <limits.h>
#include <string.h>

#define TAG "HttpDisplay"

namespace {

/* Index 0 of a table whose first entry is null means "no such name". */
const char* const kAlignNames[] = {
    nullptr,
    "top_left",
    "top_mid",
    "top_right",
    "bottom_left",
    "bottom_mid",
    "bottom_right",
    "mid_left",
    "mid_right",
    "center",
};
const char* const kFontNames[] = {nullptr, "small", "medium_condensed", "medium", "big"};
const GuiFont kFonts[] = {GuiFontMAX, GuiFontBf4x5, GuiFontBf5x7CondensedNumerals, GuiFontBf5x7, GuiFontBf7x10};
/* Index 0 is a real value here: an unknown name means the first one. */
const char* const kDirectionNames[] = {"time_left", "time_since"};
const char* const kShowHoursNames[] = {"always", "when_non_zero"};
const char* const kDisplayNames[] = {"front", "back"};

constexpr Color kDefaultColor = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kColorLength = 9;

const cJSON* member(const cJSON* object, const char* name) {
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

/* An absent member is fine; a present one must be a string. */
bool optional_string(const cJSON* object, const char* name, const char** value) {
    const cJSON* item = member(object, name);
    *value = nullptr;
    if(item == nullptr) return true;
    if(!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    *value = item->valuestring;
    return true;
}

const char* required_string(const cJSON* object, const char* name) {
    const cJSON* item = member(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

/* "#RRGGBBAA": any first character, then exactly eight hexadecimal digits. */
bool parse_color(const char* text, Color* color) {
    if(strlen(text) != kColorLength) return false;
    uint32_t value = 0;
    for(size_t i = 1; i < kColorLength; i++) {
        char ch = text[i];
        uint32_t digit;
        if(ch >= '0' && ch <= '9') {
            digit = (uint32_t)(ch - '0');
        } else if(ch >= 'a' && ch <= 'f') {
            digit = (uint32_t)(ch - 'a' + 10);
        } else if(ch >= 'A' && ch <= 'F') {
            digit = (uint32_t)(ch - 'A' + 10);
        } else {
            return false;
        }
        value = (value << 4) | digit;
    }
    color->r = (uint8_t)(value >> 24);
    color->g = (uint8_t)(value >> 16);
    color->b = (uint8_t)(value >> 8);
    color->a = (uint8_t)value;
    return true;
}

bool optional_color(const cJSON* object, Color* color) {
    const char* text;
    if(!optional_string(object, "color", &text)) return false;
    *color = kDefaultColor;
    return text == nullptr || parse_color(text, color);
}

/* Unix seconds written as a JSON string of decimal digits. */
bool parse_time(const char* text, int64_t* value) {
    if(text == nullptr || text[0] == '\0') return false;
    char* end = nullptr;
    if(strint_to_int64(text, &end, value, 10) != StrintParseNoError) return false;
    return *end == '\0';
}

int16_t clamp_int16(double value) {
    if(value > INT16_MAX) return INT16_MAX;
    if(value < INT16_MIN) return INT16_MIN;
    return (int16_t)value;
}

/* No segment of the path may lead out of the folder it is put under. */
bool path_part_is_safe(const char* text) {
    return text[0] != '\0' && strchr(text, '\\') == nullptr && mg_path_is_sane(mg_str(text));
}

bool api_display_draw_parse_text_element(const cJSON* json, CanvasElement* element) {
    const char* text = required_string(json, "text");
    const char* font = required_string(json, "font");
    if(text == nullptr || font == nullptr) return false;
    size_t font_index = value_index_string(font, kFontNames, KIVO_COUNT_OF(kFontNames));
    if(font_index == 0) return false;
    canvas_element_set_text(element, text);
    element->text.font = (uint8_t)kFonts[font_index];
    if(!optional_color(json, &element->text.color)) return false;
    const cJSON* width = member(json, "width");
    if(width != nullptr) {
        if(!cJSON_IsNumber(width) || !(width->valuedouble > 0)) return false;
        double pixels = width->valuedouble < (double)INT16_MAX ? width->valuedouble : (double)INT16_MAX;
        element->text.width = (uint32_t)pixels;
    }
    const cJSON* rate = member(json, "scroll_rate");
    if(rate != nullptr) {
        if(!cJSON_IsNumber(rate) || !(rate->valuedouble >= 0)) return false;
        double cpm = rate->valuedouble < (double)UINT16_MAX ? rate->valuedouble : (double)UINT16_MAX;
        element->text.scroll_rate_cpm = (uint32_t)cpm;
    }
    return true;
}

bool api_display_draw_parse_image_element(const cJSON* json, const char* app_id, CanvasElement* element) {
    const char* path;
    const char* builtin;
    if(!optional_string(json, "path", &path) || !optional_string(json, "builtin_image", &builtin)) return false;
    if((path == nullptr) == (builtin == nullptr)) return false;
    if(path) {
        // Uploaded pictures are read only inside the application's own folder.
        if(!path_part_is_safe(app_id) || !path_part_is_safe(path)) return false;
        element->image.file_path = kivo_string_alloc_printf("%s/%s/%s", API_DISPLAY_ASSETS_DIR, app_id, path);
        return true;
    }
    const char* first = strchr(builtin, '/');
    const char* last = strrchr(builtin, '/');
    if(first == nullptr) return false;
    KivoString* folder = kivo_string_alloc_set_str(builtin);
    kivo_string_left(folder, (size_t)(first - builtin));
    bool safe = path_part_is_safe(kivo_string_get_cstr(folder)) && path_part_is_safe(last + 1);
    if(safe) {
        KivoString* full = kivo_string_alloc_printf(API_DISPLAY_BUILTIN_IMAGE_FORMAT, kivo_string_get_cstr(folder), last + 1);
        // The name is joined to ".bin": "." would become "..bin", a segment the path rule refuses.
        safe = mg_path_is_sane(mg_str(kivo_string_get_cstr(full)));
        if(safe) {
            element->image.file_path = full;
        } else {
            kivo_string_free(full);
        }
    }
    kivo_string_free(folder);
    return safe;
}

bool api_display_draw_parse_countdown_element(const cJSON* json, CanvasElement* element) {
    const char* direction = required_string(json, "direction");
    const char* show_hours = required_string(json, "show_hours");
    if(!parse_time(required_string(json, "timestamp"), &element->countdown.timestamp)) return false;
    if(direction == nullptr || show_hours == nullptr) return false;
    element->countdown.direction =
        (uint8_t)value_index_string(direction, kDirectionNames, KIVO_COUNT_OF(kDirectionNames));
    element->countdown.hours = (uint8_t)value_index_string(show_hours, kShowHoursNames, KIVO_COUNT_OF(kShowHoursNames));
    return optional_color(json, &element->countdown.color);
}

struct TypeParser {
    const char* name;
    CanvasElementType type;
};
const TypeParser kTypes[] = {
    {"text", CanvasElementTypeText},
    {"image", CanvasElementTypeImage},
    {"countdown", CanvasElementTypeCountdown},
};

bool api_display_draw_parse_element(const cJSON* json, const char* app_id, CanvasElement* element) {
    if(!cJSON_IsObject(json)) return false;
    const char* id = required_string(json, "id");
    const char* type = required_string(json, "type");
    if(id == nullptr || type == nullptr) return false;
    const TypeParser* parser = nullptr;
    for(const TypeParser& row : kTypes) {
        if(strcmp(row.name, type) == 0) parser = &row;
    }
    if(parser == nullptr) return false;
    canvas_element_set_id(element, id);
    element->type = (uint8_t)parser->type;

    const cJSON* timeout = member(json, "timeout");
    int timeout_s = cJSON_IsNumber(timeout) ? timeout->valueint : -1;
    element->timeout = timeout_s < 0 ? 0 : (uint32_t)timeout_s;
    // Read only as a string: a JSON number is ignored.
    const cJSON* until = member(json, "display_until");
    if(cJSON_IsString(until) && !parse_time(until->valuestring, &element->display_until)) return false;
    if(element->timeout != 0 && element->display_until != 0) return false;

    const cJSON* x = member(json, "x");
    const cJSON* y = member(json, "y");
    element->x = cJSON_IsNumber(x) ? clamp_int16(x->valuedouble) : 0;
    element->y = cJSON_IsNumber(y) ? clamp_int16(y->valuedouble) : 0;

    const char* align;
    if(!optional_string(json, "align", &align)) return false;
    if(align != nullptr) {
        size_t index = value_index_string(align, kAlignNames, KIVO_COUNT_OF(kAlignNames));
        if(index == 0) return false;
        element->align = (uint8_t)index;
    }
    const char* display;
    if(!optional_string(json, "display", &display)) return false;
    element->display = GuiDisplayIdFront;
    if(display != nullptr) {
        if(strcmp(display, kDisplayNames[GuiDisplayIdFront]) == 0) {
            element->display = GuiDisplayIdFront;
        } else if(strcmp(display, kDisplayNames[GuiDisplayIdBack]) == 0) {
            element->display = GuiDisplayIdBack;
        } else {
            return false;
        }
    }

    switch(parser->type) {
    case CanvasElementTypeText: return api_display_draw_parse_text_element(json, element);
    case CanvasElementTypeImage: return api_display_draw_parse_image_element(json, app_id, element);
    default: return api_display_draw_parse_countdown_element(json, element);
    }
}

} // namespace

extern "C" bool api_display_draw_parse(
    const char* body, size_t length, KivoString* app_id, CanvasElementArray* elements) {
    kivo_check(app_id && elements);
    cJSON* json = cJSON_ParseWithLength(body, length);
    if(json == nullptr) return false;
    bool ok = false;
    const char* id = required_string(json, "app_id");
    const cJSON* list = member(json, "elements");
    if(id != nullptr && cJSON_IsArray(list) && cJSON_GetArraySize(list) > 0) {
        kivo_string_set_str(app_id, id);
        ok = true;
        const cJSON* item;
        cJSON_ArrayForEach(item, list) {
            CanvasElement* element = canvas_element_array_push_new(elements);
            if(!api_display_draw_parse_element(item, id, element)) {
                KIVO_LOG_D(TAG, "Element %d is not valid", (int)canvas_element_array_size(elements) - 1);
                ok = false;
                break;
            }
        }
    }
    cJSON_Delete(json);
    return ok;
}
