#pragma once
/* DisplayMirror: the front display's picture, twice as large (144x32) and
 * centred, read in place from its frame buffer and redrawn after every second
 * refresh of the front display. */
#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DisplayMirror DisplayMirror;

DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);

#ifdef __cplusplus
}
#endif
