#pragma once
/* One thing to show on a display on behalf of a client application: a text,
 * a picture or a countdown, with its place and its time-out. Elements live in
 * an element array that owns them; the canvas application gets a copy. */
#include <core/base.h>
#include <core/kivo_string.h>

#include <color.h>
#include <gui.h>
#include <modules/countdown.h>
#include <widget.h>

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
    CanvasElementTypeCountdown = 2,
} CanvasElementType;

typedef struct {
    KivoString* file_path;
} CanvasElementImage;

typedef struct {
    char* text_str;           /* owned */
    uint8_t font;             /* GuiFont */
    Color color;
    uint32_t width;           /* pixels; 0 = fit the text */
    uint32_t scroll_rate_cpm; /* columns per minute; 0 = no scrolling */
} CanvasElementText;

typedef struct {
    int64_t timestamp; /* Unix seconds */
    Color color;
    uint8_t direction; /* CountdownDirection */
    uint8_t hours;     /* CountdownShowHour */
} CanvasElementCountdown;

typedef struct {
    char* id;              /* owned: the element's key within its application id */
    uint32_t timeout;      /* seconds; 0 = none */
    int64_t display_until; /* Unix seconds; 0 = none */
    int16_t x;
    int16_t y;
    uint8_t display; /* GuiDisplayId */
    uint8_t align;   /* Align */
    uint8_t type;    /* CanvasElementType */
    union {
        CanvasElementImage image;
        CanvasElementText text;
        CanvasElementCountdown countdown;
    };
} CanvasElement;

typedef struct CanvasElementArray CanvasElementArray;

CanvasElementArray* canvas_element_array_alloc(void);
/* Frees every element and the array. */
void canvas_element_array_free(CanvasElementArray* array);
/* A deep copy: ids, texts and image paths are duplicated. */
CanvasElementArray* canvas_element_array_clone(const CanvasElementArray* array);
size_t canvas_element_array_size(const CanvasElementArray* array);
CanvasElement* canvas_element_array_get(const CanvasElementArray* array, size_t index);
/* Appends a new all-zero element owned by the array. */
CanvasElement* canvas_element_array_push_new(CanvasElementArray* array);

/* Frees what the element owns (not the element itself). */
void canvas_element_reset(CanvasElement* element);
/* Duplicates the id, the text and the image path of `source` into `dest`. */
void canvas_element_clone(CanvasElement* dest, const CanvasElement* source);
void canvas_element_set_id(CanvasElement* element, const char* id);
void canvas_element_set_text(CanvasElement* element, const char* text);

#ifdef __cplusplus
}
#endif
