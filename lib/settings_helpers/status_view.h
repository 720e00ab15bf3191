#pragma once
/* The settings applications' status view: an icon, a header and an
 * additional text, placed by the display's theme (beside each other on the
 * front display, stacked and centred on the back). */
#include <lvgl.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusView StatusView;

extern const lv_obj_class_t status_view_class;
extern const lv_obj_class_t status_view_icon_class;
extern const lv_obj_class_t status_view_header_class;
extern const lv_obj_class_t status_view_additional_text_class;

/* Call with the GUI lock held, as every call below. */
StatusView* status_view_alloc(Widget* parent);
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);
/* A picture file; the old picture is let go first. */
void status_view_set_icon(StatusView* view, const char* path);
void status_view_set_header(StatusView* view, const char* text);
void status_view_set_additional_text(StatusView* view, const char* text);

#ifdef __cplusplus
}
#endif
