#pragma once
/* NavBar: a header picture and text followed by breadcrumbs of where the user is. */
#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavBar NavBar;

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);
/* A picture file; none hides the picture. */
void nav_bar_set_header_image(NavBar* bar, const char* path);
/* The text is copied; none hides it. */
void nav_bar_set_header_text(NavBar* bar, const char* text);
/* The name is held by reference: it must outlive its place in the bar. */
void nav_bar_push_location(NavBar* bar, const char* name);
void nav_bar_pop_location(NavBar* bar);
void nav_bar_reset_location(NavBar* bar);

#ifdef __cplusplus
}
#endif
