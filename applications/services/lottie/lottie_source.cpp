#include "lottie_source.h"

#include <kivo.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string.h>

namespace {

/* Lottie nests layers, groups and properties a few levels deep; properties
 * below this depth are not looked at (and the walk stays within the
 * service's stack). */
constexpr int lottie_source_max_depth = 64;

// Frees the whole parsed tree on every return path, so nodes borrowed from it must not outlive the
// owning Json.
struct JsonDeleter {
    void operator()(cJSON* json) const {
        cJSON_Delete(json);
    }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A missing "p" is covered too, since the cJSON type checks accept null. Only the presence of "k"
// is tested, not its type.
bool lottie_slot_is_valid(const cJSON* slot) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(slot, "p");
    return cJSON_IsObject(value) && cJSON_GetObjectItemCaseSensitive(value, "k") != nullptr;
}

/* Every member must be a well-formed slot, so that a text is applied whole or not at all. */
bool lottie_slots_are_valid(const cJSON* slots) {
    // An empty object has no child and is rejected like a non-object.
    if(!cJSON_IsObject(slots) || !slots->child) return false;
    for(const cJSON* slot = slots->child; slot; slot = slot->next) {
        if(!slot->string || !lottie_slot_is_valid(slot)) return false;
    }
    return true;
}

// Overwrites the property's members with the slot's and keeps the rest, above all its "sid". For
// example { "sid": "c", "a": 1, "k": [...] } given { "k": 5 } becomes { "sid": "c", "k": 5, "a": 0
// }.
void lottie_property_assign(cJSON* property, const cJSON* value) {
    for(const cJSON* member = value->child; member; member = member->next) {
        if(!member->string || strcmp(member->string, "sid") == 0) continue;
        // Adding does not replace an existing key, so the old member goes first. The copy is deep
        // because the slot tree keeps its own nodes and one slot may fill several properties.
        cJSON_DeleteItemFromObjectCaseSensitive(property, member->string);
        cJSON_AddItemToObject(property, member->string, cJSON_Duplicate(member, true));
    }
    // Without this an animated property would keep "a" 1 and its new plain value would be taken
    // for keyframes.
    if(!cJSON_GetObjectItemCaseSensitive(value, "a")) {
        cJSON_DeleteItemFromObjectCaseSensitive(property, "a");
        cJSON_AddNumberToObject(property, "a", 0);
    }
}

/* `slots` holds only valid slots, or is the file's own section (checked one by one). */
void lottie_slots_apply(cJSON* node, const cJSON* slots, int depth) {
    if(depth > lottie_source_max_depth) return;
    if(cJSON_IsObject(node)) {
        const cJSON* sid = cJSON_GetObjectItemCaseSensitive(node, "sid");
        if(cJSON_IsString(sid)) {
            const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring);
            if(slot && lottie_slot_is_valid(slot)) {
                lottie_property_assign(node, cJSON_GetObjectItemCaseSensitive(slot, "p"));
                // The copied value is not walked, so a slot id inside a slot's value is not
                // resolved.
                return;
            }
        }
    }
    if(!cJSON_IsObject(node) && !cJSON_IsArray(node)) return;
    for(cJSON* child = node->child; child; child = child->next) {
        // The file's own slot section is not part of the drawing.
        if(depth == 0 && child->string && strcmp(child->string, "slots") == 0) continue;
        lottie_slots_apply(child, slots, depth + 1);
    }
}

// Assets without "p" stay, as do images whose "p" starts with "data:"; "img_0.png" or a "p" that
// is no string removes the asset.
void lottie_assets_drop_files(cJSON* root) {
    cJSON* assets = cJSON_GetObjectItemCaseSensitive(root, "assets");
    if(!cJSON_IsArray(assets)) return;
    cJSON* asset = assets->child;
    while(asset) {
        // Read before the asset may be deleted.
        cJSON* next = asset->next;
        const cJSON* path = cJSON_GetObjectItemCaseSensitive(asset, "p");
        if(path && !(cJSON_IsString(path) && strncmp(path->valuestring, "data:", 5) == 0)) {
            cJSON_Delete(cJSON_DetachItemViaPointer(assets, asset));
        }
        asset = next;
    }
}

// Copies cJSON's string so that callers get kivo_malloc memory; the size leaves out the
// terminating NUL.
char* lottie_source_print(const cJSON* root, size_t* out_size) {
    char* printed = cJSON_PrintUnformatted(root);
    if(!printed) return nullptr;
    size_t size = strlen(printed);
    auto* text = static_cast<char*>(kivo_malloc(size + 1));
    memcpy(text, printed, size + 1);
    cJSON_free(printed);
    *out_size = size;
    return text;
}

/* Room beyond a text that did not fit: a slot value that gets a digit longer
 * (9 -> 10) must not grow the buffer again. cJSON also wants a few bytes more
 * than the text when it prints into a buffer of its size. */
size_t lottie_source_text_room(size_t size) {
    return size + size / 8 + 64;
}

bool lottie_source_print_into(const cJSON* root, LottieSourceText* out) {
    out->size = 0;
    if(out->capacity > 0 && cJSON_PrintPreallocated(const_cast<cJSON*>(root), out->data, static_cast<int>(out->capacity), false)) {
        out->size = strlen(out->data);
        return true;
    }
    char* printed = cJSON_PrintUnformatted(root);
    if(!printed) return false;
    size_t size = strlen(printed);
    if(size + 1 > out->capacity) {
        kivo_free(out->data);
        out->capacity = lottie_source_text_room(size);
        out->data = static_cast<char*>(kivo_malloc(out->capacity));
    }
    memcpy(out->data, printed, size + 1);
    cJSON_free(printed);
    out->size = size;
    return true;
}

} // namespace

extern "C" {

char* lottie_source_prepare(const char* data, size_t size, size_t* out_size) {
    kivo_check(data && out_size);
    Json root(cJSON_ParseWithLength(data, size));
    if(!cJSON_IsObject(root.get())) return nullptr;
    lottie_assets_drop_files(root.get());
    const cJSON* own_slots = cJSON_GetObjectItemCaseSensitive(root.get(), "slots");
    if(cJSON_IsObject(own_slots)) lottie_slots_apply(root.get(), own_slots, 0);
    return lottie_source_print(root.get(), out_size);
}

bool lottie_source_apply_slots(const char* source, size_t size, const char* slot_json, LottieSourceText* out) {
    kivo_check(source && slot_json && out);
    out->size = 0;
    Json slots(cJSON_Parse(slot_json));
    if(!lottie_slots_are_valid(slots.get())) return false;
    Json root(cJSON_ParseWithLength(source, size));
    if(!cJSON_IsObject(root.get())) return false;
    lottie_slots_apply(root.get(), slots.get(), 0);
    return lottie_source_print_into(root.get(), out);
}

void lottie_source_text_free(LottieSourceText* text) {
    kivo_check(text);
    kivo_free(text->data);
    *text = {};
}

} // extern "C"
