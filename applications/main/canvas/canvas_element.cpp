#include "canvas_element.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <string.h>

struct CanvasElementArray {
    CanvasElement* items;
    size_t count;
    size_t capacity;
};

extern "C" {

CanvasElementArray* canvas_element_array_alloc(void) {
    return static_cast<CanvasElementArray*>(kivo_calloc(1, sizeof(CanvasElementArray)));
}

void canvas_element_array_free(CanvasElementArray* array) {
    kivo_check(array);
    for(size_t i = 0; i < array->count; i++) canvas_element_reset(&array->items[i]);
    if(array->items) kivo_free(array->items);
    kivo_free(array);
}

CanvasElementArray* canvas_element_array_clone(const CanvasElementArray* array) {
    kivo_check(array);
    CanvasElementArray* copy = canvas_element_array_alloc();
    for(size_t i = 0; i < array->count; i++) canvas_element_clone(canvas_element_array_push_new(copy), &array->items[i]);
    return copy;
}

size_t canvas_element_array_size(const CanvasElementArray* array) {
    kivo_check(array);
    return array->count;
}

CanvasElement* canvas_element_array_get(const CanvasElementArray* array, size_t index) {
    kivo_check(array && index < array->count);
    return &array->items[index];
}

CanvasElement* canvas_element_array_push_new(CanvasElementArray* array) {
    kivo_check(array);
    if(array->count == array->capacity) {
        size_t capacity = array->capacity ? array->capacity * 2 : 4;
        auto* items = static_cast<CanvasElement*>(kivo_calloc(capacity, sizeof(CanvasElement)));
        if(array->count) memcpy(items, array->items, array->count * sizeof(CanvasElement));
        if(array->items) kivo_free(array->items);
        array->items = items;
        array->capacity = capacity;
    }
    CanvasElement* element = &array->items[array->count++];
    memset(element, 0, sizeof(*element));
    return element;
}

void canvas_element_reset(CanvasElement* element) {
    kivo_check(element);
    if(element->id) kivo_free(element->id);
    if(element->type == CanvasElementTypeImage && element->image.file_path) {
        kivo_string_free(element->image.file_path);
    } else if(element->type == CanvasElementTypeText && element->text.text_str) {
        kivo_free(element->text.text_str);
    }
    memset(element, 0, sizeof(*element));
}

void canvas_element_clone(CanvasElement* dest, const CanvasElement* source) {
    kivo_check(dest && source);
    *dest = *source;
    dest->id = source->id ? kivo_strdup(source->id) : nullptr;
    if(source->type == CanvasElementTypeImage) {
        dest->image.file_path = source->image.file_path ? kivo_string_alloc_set(source->image.file_path) : nullptr;
    } else if(source->type == CanvasElementTypeText) {
        dest->text.text_str = source->text.text_str ? kivo_strdup(source->text.text_str) : nullptr;
    }
}

void canvas_element_set_id(CanvasElement* element, const char* id) {
    kivo_check(element && id);
    if(element->id) kivo_free(element->id);
    element->id = kivo_strdup(id);
}

void canvas_element_set_text(CanvasElement* element, const char* text) {
    kivo_check(element && text && element->type == CanvasElementTypeText);
    if(element->text.text_str) kivo_free(element->text.text_str);
    element->text.text_str = kivo_strdup(text);
}

} // extern "C"
