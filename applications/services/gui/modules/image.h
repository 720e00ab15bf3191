#pragma once
/* Image: a still picture from a file (".bin" or PNG), or the load-error icon. */
#include <stdbool.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
/* False, with the load-error icon shown, when the file cannot be shown. */
bool image_set_source(Image* image, const char* file_path);

#ifdef __cplusplus
}
#endif
