#pragma once
/* The canvas application ("Canvas"): shows the texts, pictures and countdowns
 * that a client application (named by its application id) asked for, on the
 * front and back displays, each until its time-out. It ends when its last
 * element is gone, on a delete, or when the owner presses Back. While it runs
 * it publishes the record "CANVAS". */
#include "canvas_element.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"

typedef struct CanvasApp CanvasApp;

/* Any thread but the canvas thread; both wait for the canvas thread's answer.
 * Show: the elements of `app_id` (a different id than the one shown replaces
 * everything); false when an element could not be applied (the ones before it
 * stay) or the application is ending. */
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementArray* elements);
/* The same, telling a refused element from an application that was ending
 * (its last element had just gone): the caller may start it again. */
typedef enum {
    CanvasShowStatusShown = 0,
    CanvasShowStatusRefused = 1,
    CanvasShowStatusEnding = 2,
} CanvasShowStatus;
CanvasShowStatus canvas_show_elements_ex(CanvasApp* canvas, const char* app_id, const CanvasElementArray* elements);
/* Delete: every element, when `app_id` is null or the one shown (the
 * application then ends); false and nothing changed for another id. */
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id);

/* The application's entry (loader table). */
int32_t canvas_app(void* p);

#ifdef __cplusplus
}
#endif
