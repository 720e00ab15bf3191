/*
 * Finds themes in a folder on storage and keeps them in a list for a picker. A theme is a name
 * with the path and type of its background; the default one comes from constants, and others are
 * accepted only when their folder holds a background file. The list owns its own copies, which
 * grow with it and are freed with it. The name is a theme's identity: equality, index lookup and
 * the default test compare nothing else.
 */
#include "vorn_theme.h"

#include <kivo.h>
#include <storage/storage.h>

#include <cstdio>
#include <cstring>

#define TAG "VornTheme"

// Holds its text in arrays rather than pointers, so a plain assignment makes a full, independent
// copy.
struct VornTheme {
    char name[VORN_THEME_NAME_MAX_LEN + 1];
    char bg_path[VORN_THEME_PATH_MAX_LEN + 1];
    VornThemeFileType bg_type;
};

// The first count entries of items are owned themes; count never exceeds capacity.
struct ThemePickerModel {
    VornTheme** items;
    uint32_t count;
    uint32_t capacity;
};

namespace {

struct BgCandidate {
    const char* extension;
    VornThemeFileType type;
};

/* In the order they are tried. */
constexpr BgCandidate bg_candidates[] = {
    {"bin", VornThemeFileTypeImage},
    {"png", VornThemeFileTypeImage},
    {"anim", VornThemeFileTypeAnimImage},
};

// Looks at no more than one character past the limit, so an over-long name is rejected without
// being read to its end.
bool name_fits(const char* name) {
    size_t length = 0;
    while(length <= VORN_THEME_NAME_MAX_LEN && name[length]) length++;
    return length <= VORN_THEME_NAME_MAX_LEN;
}

void copy_text(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src);
}

} // namespace

extern "C" {

VornTheme* vorn_theme_alloc(void) {
    auto* theme = static_cast<VornTheme*>(kivo_malloc(sizeof(VornTheme)));
    vorn_theme_set_default(theme);
    return theme;
}

VornTheme* vorn_theme_alloc_default(void) {
    return vorn_theme_alloc();
}

void vorn_theme_free(VornTheme* theme) {
    kivo_check(theme);
    kivo_free(theme);
}

void vorn_theme_set_default(VornTheme* theme) {
    kivo_check(theme);
    copy_text(theme->name, sizeof(theme->name), VORN_THEME_DEFAULT_NAME);
    copy_text(theme->bg_path, sizeof(theme->bg_path), VORN_THEME_DEFAULT_BG_PATH);
    theme->bg_type = VornThemeFileTypeAnimImage;
}

void vorn_theme_set(VornTheme* theme, const VornTheme* other) {
    kivo_check(theme);
    kivo_check(other);
    if(theme != other) *theme = *other;
}

// The fields are written only once a background is found, so the theme is unchanged when this
// returns false.
bool vorn_theme_read(VornTheme* theme, const char* name) {
    kivo_check(theme);
    kivo_check(name);
    // Tested first: the default needs no storage, and a folder of the same name can't replace it.
    if(strcmp(name, VORN_THEME_DEFAULT_NAME) == 0) {
        vorn_theme_set_default(theme);
        return true;
    }
    // Names that could leave the themes folder are no themes.
    if(name[0] == '\0' || !name_fits(name) || strchr(name, '/') || strcmp(name, ".") == 0 ||
       strcmp(name, "..") == 0) {
        return false;
    }
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    char path[VORN_THEME_PATH_MAX_LEN + 1];
    bool found = false;
    snprintf(path, sizeof(path), "%s/%s", VORN_THEMES_DIR, name);
    if(storage_dir_exists(storage, path)) {
        for(const BgCandidate& candidate : bg_candidates) {
            // The first hit ends the search, so the table's order decides: a folder with both
            // bg.png and bg.anim gets the still image.
            snprintf(path, sizeof(path), "%s/%s/bg.%s", VORN_THEMES_DIR, name, candidate.extension);
            if(storage_file_exists(storage, path)) {
                copy_text(theme->name, sizeof(theme->name), name);
                copy_text(theme->bg_path, sizeof(theme->bg_path), path);
                theme->bg_type = candidate.type;
                found = true;
                break;
            }
        }
    }
    kivo_record_close(RECORD_STORAGE);
    return found;
}

const char* vorn_theme_get_name(const VornTheme* theme) {
    kivo_check(theme);
    return theme->name;
}

// The strings point into the theme and hold only until it is changed or freed.
void vorn_theme_get_info(const VornTheme* theme, VornThemeInfo* info) {
    kivo_check(theme);
    kivo_check(info);
    info->name = theme->name;
    info->bg_path = theme->bg_path;
    info->bg_type = theme->bg_type;
}

bool vorn_theme_is_default(const VornTheme* theme) {
    kivo_check(theme);
    return strcmp(theme->name, VORN_THEME_DEFAULT_NAME) == 0;
}

bool vorn_theme_is_equal(const VornTheme* theme, const VornTheme* other) {
    kivo_check(theme);
    kivo_check(other);
    return strcmp(theme->name, other->name) == 0;
}

ThemePickerModel* theme_picker_model_alloc(void) {
    // No field is set here, so an empty model depends on kivo_malloc handing out zeroed memory.
    return static_cast<ThemePickerModel*>(kivo_malloc(sizeof(ThemePickerModel)));
}

void theme_picker_model_free(ThemePickerModel* model) {
    kivo_check(model);
    for(uint32_t i = 0; i < model->count; i++) vorn_theme_free(model->items[i]);
    kivo_free(model->items);
    kivo_free(model);
}

void theme_picker_model_add_item(ThemePickerModel* model, const VornTheme* theme) {
    kivo_check(model);
    kivo_check(theme);
    // Capacity goes 4, 8, 16 and so on: the fifth item finds 4 of 4 used, so a table of 8 is made
    // and the four pointers move over. The themes themselves stay where they are, so pointers from
    // theme_picker_model_get_item survive growth.
    if(model->count == model->capacity) {
        uint32_t capacity = model->capacity ? model->capacity * 2 : 4;
        auto** items = static_cast<VornTheme**>(kivo_malloc(capacity * sizeof(VornTheme*)));
        if(model->count) memcpy(items, model->items, model->count * sizeof(VornTheme*));
        kivo_free(model->items);
        model->items = items;
        model->capacity = capacity;
    }
    // A copy is stored, so the caller may reuse or free its theme afterwards.
    VornTheme* copy = vorn_theme_alloc();
    vorn_theme_set(copy, theme);
    model->items[model->count++] = copy;
}

// The model keeps ownership; an index past the end stops the program.
const VornTheme* theme_picker_model_get_item(const ThemePickerModel* model, uint32_t index) {
    kivo_check(model);
    kivo_check(index < model->count);
    return model->items[index];
}

uint32_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    kivo_check(model);
    return model->count;
}

// Gives the first item with the same name, or -1 when there is none.
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const VornTheme* theme) {
    kivo_check(model);
    kivo_check(theme);
    for(uint32_t i = 0; i < model->count; i++) {
        if(vorn_theme_is_equal(model->items[i], theme)) return static_cast<int32_t>(i);
    }
    return -1;
}

void theme_picker_model_fill_from_card(ThemePickerModel* model) {
    kivo_check(model);
    // Added before storage is touched, so the default is listed even when the folder can't be
    // opened. The same object then serves as scratch space for each folder read. Existing items
    // are kept, not cleared.
    VornTheme* theme = vorn_theme_alloc_default();
    theme_picker_model_add_item(model, theme);

    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, VORN_THEMES_DIR)) {
        FileInfo info;
        // One longer than a theme name, so that a longer one is seen and skipped.
        char name[VORN_THEME_NAME_MAX_LEN + 2];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(!file_info_is_dir(&info) || !name_fits(name)) continue;
            // The name always means the built-in theme.
            if(strcmp(name, VORN_THEME_DEFAULT_NAME) == 0) continue;
            // A folder without a background file is left out of the list.
            if(vorn_theme_read(theme, name)) theme_picker_model_add_item(model, theme);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    kivo_record_close(RECORD_STORAGE);
    vorn_theme_free(theme);
}

} // extern "C"
